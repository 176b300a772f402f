import { describe, expect, it } from "vitest";
import { TagQueue } from "../../../../src/views/library/tagQueue";

// A core that answers in the order it is asked, storing each list it gets.
function fakeCore(initial: string[]) {
  let stored = [...initial];
  const sent: string[][] = [];
  const waiting: Array<() => void> = [];
  return {
    sent,
    get stored() {
      return stored;
    },
    send: (_id: string, tags: string[]) =>
      new Promise<{ meta: { tags: string[] } }>((resolve) => {
        sent.push(tags);
        waiting.push(() => {
          stored = tags;
          resolve({ meta: { tags } });
        });
      }),
    answerNext: () => waiting.shift()?.(),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("tag queue", () => {
  it("two quick adds keep both tags", async () => {
    const core = fakeCore(["alt"]);
    const queue = new TagQueue(core.send, () => {});
    expect(queue.change("e1", ["alt"], { add: "a" })).toBe(true);
    expect(queue.change("e1", ["alt"], { add: "b" })).toBe(true);
    expect(queue.tagsOf("e1", ["alt"])).toEqual(["alt", "a", "b"]);
    await flush();
    expect(core.sent).toEqual([["alt", "a"]]);
    core.answerNext();
    await flush();
    core.answerNext();
    await queue.settled("e1");
    expect(core.sent).toEqual([["alt", "a"], ["alt", "a", "b"]]);
    expect(core.stored).toEqual(["alt", "a", "b"]);
    // Until the refetched entry arrives the answered list is shown.
    expect(queue.tagsOf("e1", ["alt"])).toEqual(["alt", "a", "b"]);
    expect(queue.tagsOf("e1", ["alt", "a", "b"])).toEqual(["alt", "a", "b"]);
  });

  it("an add then a remove of another tag sends the remove from the answered list", async () => {
    const core = fakeCore(["x", "y"]);
    const queue = new TagQueue(core.send, () => {});
    queue.change("e1", ["x", "y"], { add: "z" });
    queue.change("e1", ["x", "y"], { remove: "x" });
    await flush();
    core.answerNext();
    await flush();
    core.answerNext();
    await queue.settled("e1");
    expect(core.sent).toEqual([["x", "y", "z"], ["y", "z"]]);
  });

  it("a tag already shown sends nothing", () => {
    const core = fakeCore(["druck"]);
    const queue = new TagQueue(core.send, () => {});
    expect(queue.change("e1", ["druck"], { add: "druck" })).toBe(false);
    expect(core.sent).toEqual([]);
  });

  it("a failed change is reported and the next one is built without it", async () => {
    const errors: unknown[] = [];
    let calls = 0;
    const sent: string[][] = [];
    const queue = new TagQueue(
      async (_id, tags) => {
        sent.push(tags);
        if (calls++ === 0) throw new Error("nein");
        return { meta: { tags } };
      },
      (e) => errors.push(e),
    );
    queue.change("e1", [], { add: "a" });
    queue.change("e1", [], { add: "b" });
    await queue.settled("e1");
    expect(errors).toHaveLength(1);
    expect(sent).toEqual([["a"], ["b"]]);
  });
});
