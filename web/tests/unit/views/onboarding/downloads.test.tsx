import { afterEach, describe, expect, it } from "vitest";
import { TooltipProvider } from "../../../../src/components";
import { batchReducer, type BatchItem } from "../../../../src/views/onboarding/batch";
import { DownloadsStep } from "../../../../src/views/onboarding/Steps";
import type { AppError, InstallPlan } from "../../../../src/store";
import { type Rendered, render } from "../../render";

const MiB = 1024 * 1024;
const plan = { artifact: { size: 200 * MiB, sha256: "ab", checksumOrigin: "upstream" } } as unknown as InstallPlan;
const unknownPlan = { artifact: { size: 0, sha256: "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", checksumOrigin: "upstream" } } as unknown as InstallPlan;
// An item as the batch makes it, with a plan and the state under test.
const item = (programId: string, over: Partial<BatchItem>): BatchItem => {
  const [made] = batchReducer([], { type: "fill", programs: [{ id: programId, name: programId }], applySetup: false });
  return { ...made!, plan, ...over };
};

let view: Rendered | null = null;
afterEach(async () => {
  await view?.unmount();
  view = null;
});

describe("a download's line", () => {
  it("says its state once, and keeps a badge word that adds to the state text", async () => {
    const error: AppError = { kind: "network", host: "download.example.org", message: "weg", retryable: true } as AppError;
    const batch = [
      item("failed", { state: "failed", error }),
      item("done", { state: "done", progress: 1 }),
      item("pending", { state: "pending" }),
      item("running", { state: "running", progress: 0.25, downloaded: 50 * MiB }),
      item("cancelled", { state: "cancelled" }),
      item("unknown", { state: "running", progress: 0, downloaded: 50 * MiB, plan: unknownPlan }),
    ];
    view = await render(
      <TooltipProvider>
        <DownloadsStep batch={batch} />
      </TooltipProvider>,
    );
    const line = (id: string) => view!.container.querySelector(`[data-testid="ob-state-${id}"]`)!.parentElement!.textContent;
    // row, what its line reads (state text, then the badge's word where it says more)
    const rows: [string, string][] = [
      ["failed", "gescheitert"],
      ["done", "installiert"],
      ["pending", "wartet"],
      ["running", "50 / 200 MB" + "läuft"],
      ["cancelled", "abgebrochen" + "wartet"],
      // A stand-in artifact of unknown size: bytes without a made-up total.
      ["unknown", "50 MB" + "läuft"],
    ];
    for (const [id, text] of rows) expect([id, line(id)?.replace(/\d+ %/, "")]).toEqual([id, text]);
    // The failed line still reads as an error: the word in its colour, the sign beside it.
    const failedState = view.container.querySelector('[data-testid="ob-state-failed"]')!;
    expect(failedState.classList.contains("status-error")).toBe(true);
    expect(failedState.parentElement!.querySelector(".status-word.status-error svg")).not.toBeNull();
  });
});
