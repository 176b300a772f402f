import { Component, type ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { lazyView, MODULE_VIEWS, ONBOARDING_VIEW, SETTINGS_VIEW, viewForPath } from "../../../src/shell/views";
import { render } from "../render";

function Shown() {
  return <p data-testid="shown">da</p>;
}

class Boundary extends Component<{ children: ReactNode }, { error: string | null }> {
  override state = { error: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { error: String(error) };
  }
  override render() {
    return this.state.error ? <p data-testid="failed">{this.state.error}</p> : this.props.children;
  }
}

const settle = () => new Promise((done) => setTimeout(done, 0));

describe("lazy views", () => {
  it("a view whose files are there renders in the first frame and is not mounted again when it renders again", async () => {
    const View = lazyView(async () => ({ default: Shown }));
    await View.preload();
    const page = await render(<View />);
    const first = page.container.querySelector("[data-testid=shown]");
    expect(first).not.toBeNull();
    expect(page.container.querySelector("[aria-busy=true]")).toBeNull();
    await page.rerender(<View />);
    expect(page.container.querySelector("[data-testid=shown]")).toBe(first);
    await page.unmount();
  });

  it("a view whose files are still coming shows the empty frame, then itself", async () => {
    let arrive: (m: { default: typeof Shown }) => void = () => {};
    const View = lazyView(() => new Promise((done) => (arrive = done)));
    const page = await render(<View />);
    expect(page.container.querySelector("#main[aria-busy=true]")).not.toBeNull();
    arrive({ default: Shown });
    await settle();
    await page.rerender(<View />);
    expect(page.container.querySelector("[data-testid=shown]")).not.toBeNull();
    expect(page.container.querySelector("[aria-busy=true]")).toBeNull();
    await page.unmount();
  });

  it("files that fail to load reach the view's error boundary", async () => {
    const View = lazyView(() => Promise.reject(new Error("Datei fehlt")));
    const tree = (
      <Boundary>
        <View />
      </Boundary>
    );
    const page = await render(tree);
    await settle();
    await page.rerender(tree);
    expect(page.container.querySelector("[data-testid=failed]")?.textContent).toContain("Datei fehlt");
    await page.unmount();
  });

  it.each([
    ["", MODULE_VIEWS.start],
    ["/", MODULE_VIEWS.start],
    ["/bibliothek", MODULE_VIEWS.library],
    ["/programme/kdenlive", MODULE_VIEWS.programs],
    ["/einstellungen/darstellung", SETTINGS_VIEW],
    ["/erststart", ONBOARDING_VIEW],
    ["/druckerei", null],
  ])("the route %j opens on its own view", (path, expected) => {
    expect(viewForPath(path)).toBe(expected);
  });
});
