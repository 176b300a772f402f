import { afterEach, describe, expect, it } from "vitest";
import { focusPreviewWhenShown } from "../../../src/components/focusArrival";

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function view(html: string): HTMLElement {
  const root = document.createElement("div");
  root.className = "app-view";
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

afterEach(() => document.body.replaceChildren());

describe("focusPreviewWhenShown", () => {
  it("waits while the button that opened the dialog still has the focus, then gives it to the preview", async () => {
    const root = view('<h1 tabindex="-1">Druck</h1><button id="pick">Datei wählen</button>');
    root.querySelector<HTMLElement>("#pick")!.focus();
    focusPreviewWhenShown();
    // The view has not rendered the file yet on the first frames.
    await frame();
    await frame();
    root.innerHTML = '<h1 tabindex="-1">Druck</h1><div tabindex="0" data-preferred-focus="preview" id="preview"></div>';
    await frame();
    await frame();
    expect(document.activeElement?.id).toBe("preview");
  });

  it("leaves the focus where it stays beside a preview that was already shown", async () => {
    const root = view('<div tabindex="0" data-preferred-focus="preview" id="preview"></div><input id="width" />');
    root.querySelector<HTMLElement>("#width")!.focus();
    focusPreviewWhenShown();
    await frame();
    await frame();
    expect(document.activeElement?.id).toBe("width");
  });
});
