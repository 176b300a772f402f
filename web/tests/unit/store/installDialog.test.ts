import { beforeEach, describe, expect, it } from "vitest";
import { installDialogStore, requestKey } from "../../../src/store/installDialog";

const s = () => installDialogStore.getState();

beforeEach(() => installDialogStore.setState({ request: null, queue: [] }));

describe("installDialogStore", () => {
  it.each([
    ["open empties the queue", () => (s().openQueue([{ programId: "a" }, { programId: "b" }]), s().open({ programId: "c" })), "c", []],
    ["openQueue shows the first", () => s().openQueue([{ programId: "a" }, { programId: "b" }, { programId: "c" }]), "a", ["b", "c"]],
    ["close opens the next", () => (s().openQueue([{ programId: "a" }, { programId: "b" }]), s().close()), "b", []],
    ["the last close leaves nothing", () => (s().openQueue([{ programId: "a" }, { programId: "b" }]), s().close(), s().close()), null, []],
    ["an empty queue opens nothing", () => s().openQueue([]), null, []],
    ["close of nothing stays empty", () => s().close(), null, []],
  ])("%s", (_name, act, shown, queued) => {
    act();
    expect(s().request?.programId ?? null).toBe(shown);
    expect(s().queue.map((r) => r.programId)).toEqual(queued);
  });

  it("keys a request by program, version and model", () => {
    const keys = new Set([
      requestKey({ programId: "a" }),
      requestKey({ programId: "a", version: "1" }),
      requestKey({ programId: "a", modelId: "m" }),
      requestKey({ programId: "b" }),
    ]);
    expect(keys.size).toBe(4);
    expect(requestKey({ programId: "a", version: "1" })).toBe(requestKey({ version: "1", programId: "a" }));
  });
});
