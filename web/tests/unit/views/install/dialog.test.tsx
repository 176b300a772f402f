import { QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "../../../../src/components";
import { InstallDialogHost } from "../../../../src/views/install/InstallDialog";
import { installDialogStore } from "../../../../src/store/installDialog";
import { createQueryClient, type InstallPlan, installActions, resetStores } from "../../../../src/store";
import { installFakeBridge } from "../../fakeBridge";
import { flush, type Rendered, render } from "../../render";
import { plan, target } from "../programs/fixtures";

interface Deferred {
  resolve(p: InstallPlan): void;
}

let previews: Deferred[];
let mounted: Rendered | null;

beforeEach(async () => {
  vi.useFakeTimers();
  resetStores();
  installDialogStore.setState({ request: null, queue: [] });
  installFakeBridge({ programs_list: { value: { programs: [] } }, settings_get: { value: { onboarding: { applySetup: true } } }, settings_choose_dir: { value: null } });
  previews = [];
  vi.spyOn(installActions, "preview").mockImplementation(
    () => new Promise<InstallPlan>((resolve) => previews.push({ resolve })),
  );
  const client = createQueryClient();
  mounted = await render(
    <QueryClientProvider client={client}>
      <TooltipProvider>
        <MemoryRouter>
          <InstallDialogHost />
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
});

afterEach(async () => {
  await mounted?.unmount();
  vi.useRealTimers();
});

const dialog = () => document.querySelector('[data-testid="install-dialog"]');
const click = async (selector: string) => {
  const el = [...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent?.includes(selector));
  if (!el) throw new Error(`kein Knopf ${selector}`);
  await act(async () => el.click());
};

describe("install dialog previews", () => {
  it("uses only the answer of the latest preview", async () => {
    await act(async () => installDialogStore.getState().open({ programId: "krita" }));
    await flush();
    await act(async () => previews[0]?.resolve(plan({ target: target({ dir: "/erst" }) })));
    await flush();
    // Two folder changes in a row each reload the preview; the first reload answers last.
    await click("Ändern");
    await click("Ändern");
    await flush(5);
    expect(previews).toHaveLength(3);
    await act(async () => previews[2]?.resolve(plan({ target: target({ dir: "/neu" }) })));
    await flush();
    await act(async () => previews[1]?.resolve(plan({ target: target({ dir: "/alt" }) })));
    await flush();
    expect(dialog()?.textContent).toContain("/neu");
    expect(dialog()?.textContent).not.toContain("/alt");
  });

  it("drops an answer that arrives after the dialog closed", async () => {
    await act(async () => installDialogStore.getState().openQueue([{ programId: "krita" }, { programId: "inkscape" }]));
    await flush();
    await click("Abbrechen");
    await flush();
    expect(installDialogStore.getState().request?.programId).toBe("inkscape");
    await act(async () => previews[0]?.resolve(plan({ programName: "Krita" })));
    await flush();
    expect(dialog()?.textContent).toContain("Übersicht vor dem Laden wird erstellt");
    await act(async () => previews[1]?.resolve(plan({ programId: "inkscape", programName: "Inkscape" })));
    await flush();
    expect(dialog()?.textContent).toContain("Inkscape installieren");
    expect(dialog()?.textContent).not.toContain("Krita");
  });
});
