import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "../../../../src/components";
import { blocksUse, useRootChoice } from "../../../../src/views/onboarding/ChooseRoot";
import { createQueryClient, resetStores, toastStore, type RootCandidate, type RootProblem } from "../../../../src/store";
import { type FakeBridge, installFakeBridge } from "../../fakeBridge";
import { flush, type Rendered, render } from "../../render";

const candidate = (over: Partial<RootCandidate> = {}): RootCandidate => ({
  candidateId: "c1",
  path: "/home/nutzer/Kollektiv",
  fileCount: 1234,
  totalBytes: 5 * 1024 * 1024,
  projectCount: 3,
  initialized: false,
  syncToolPlatform: "syncthing",
  problems: [],
  ...over,
});

let client: QueryClient;
let fake: FakeBridge;
let view: Rendered | null = null;
let switched: number;

function Host() {
  const choice = useRootChoice({ onSwitched: () => (switched += 1) });
  return (
    <>
      <button data-testid="start" onClick={() => void choice.start()}>
        start
      </button>
      {choice.dialog}
    </>
  );
}

async function open(c: RootCandidate | null, more: Record<string, unknown> = {}) {
  fake = installFakeBridge({ library_choose_root: { value: c }, library_use_root: { value: {} }, ...more });
  view = await render(
    <QueryClientProvider client={client}>
      <TooltipProvider>
        <Host />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  await act(async () => view?.container.querySelector<HTMLButtonElement>("[data-testid=start]")?.click());
  await flush();
}

const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const useButton = () => q("[data-testid=choose-root-use]") as HTMLButtonElement | null;

beforeEach(() => {
  vi.useFakeTimers();
  client = createQueryClient();
  switched = 0;
  resetStores();
});

afterEach(async () => {
  await view?.unmount();
  view = null;
  client.clear();
  vi.useRealTimers();
});

describe("blocksUse", () => {
  it.each<[RootProblem[], boolean]>([
    [[], false],
    [["veryLarge"], false],
    [["notWritable"], true],
    [["insideAppData"], true],
    [["systemDirectory", "veryLarge"], true],
  ])("%j blocks: %s", (problems, blocked) => {
    expect(blocksUse(problems)).toBe(blocked);
  });
});

describe("the root choice", () => {
  it("shows what the core found and sends initialize as the box stands", async () => {
    await open(candidate());
    expect(q("[data-testid=choose-root-counts]")?.textContent).toBe("1.234 Dateien · 5 MB · 3 Projekte gefunden");
    expect(q("[data-testid=choose-root-sync]")?.textContent).toBe("Erkannt: Syncthing");
    const box = q("[data-testid=choose-root-initialize]") as HTMLInputElement;
    expect(box.checked).toBe(true);
    await act(async () => box.click());
    await act(async () => useButton()?.click());
    await flush();
    expect(fake.callsOf("library_use_root")[0]?.args).toEqual({ req: { candidateId: "c1", initialize: false } });
    expect(q("[data-testid=choose-root-dialog]")).toBeNull();
    expect(toastStore.getState().toasts.map((t) => t.text)).toEqual(["Gemeinsamer Ordner: /home/nutzer/Kollektiv"]);
    expect(switched).toBe(1);
  });

  it("offers no box for an initialised folder and sends false", async () => {
    await open(candidate({ initialized: true, syncToolPlatform: null }));
    expect(q("[data-testid=choose-root-initialize]")).toBeNull();
    expect(q("[data-testid=choose-root-sync]")?.textContent).toBe("Kein Sync-Programm erkannt");
    await act(async () => useButton()?.click());
    await flush();
    expect(fake.callsOf("library_use_root")[0]?.args).toEqual({ req: { candidateId: "c1", initialize: false } });
  });

  it.each<[RootProblem, boolean, string]>([
    ["veryLarge", false, "Der Ordner ist sehr groß. Das erste Lesen kann etwas dauern."],
    ["notWritable", true, "In diesen Ordner darf Plovan Studio nicht schreiben."],
    ["insideAppData", true, "Der Ordner liegt im Programmdatenordner von Plovan Studio."],
    ["systemDirectory", true, "Systemordner sind als gemeinsamer Ordner gesperrt."],
  ])("the problem %s (blocking: %s)", async (problem, blocking, text) => {
    await open(candidate({ problems: [problem] }));
    expect(q(`[data-testid=choose-root-problem-${problem}]`)?.textContent).toContain(text);
    expect(useButton()?.disabled).toBe(blocking);
  });

  it("does nothing when the folder dialog is cancelled", async () => {
    await open(null);
    expect(q("[data-testid=choose-root-dialog]")).toBeNull();
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it("keeps the dialog open with the error when the switch fails", async () => {
    await open(candidate(), {
      library_use_root: { error: { kind: "io", op: "write", path: "/x", message: "voll" } },
    });
    await act(async () => useButton()?.click());
    await flush();
    expect(q("[data-testid=choose-root-dialog]")).not.toBeNull();
    expect(q("[data-testid=choose-root-error]")).not.toBeNull();
    expect(switched).toBe(0);
  });

  it("shows an error toast when the folder dialog fails", async () => {
    await open(null, { library_choose_root: { error: { kind: "internal", message: "Dialog: kaputt", correlationId: "x" } } });
    expect(toastStore.getState().toasts.map((t) => t.kind)).toEqual(["error"]);
  });
});
