import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProjectDocument, ProjectDocumentInput, SocialDocument } from "../../../src/store";
import { documentSession, type DocumentIo } from "../../../src/store/documentSession";

// A project folder in memory whose reads answer when the test lets them.
function disk() {
  const files = new Map<string, ProjectDocumentInput>();
  const held: { key: string; resolve: () => void }[] = [];
  let holding = false;
  const io: DocumentIo = {
    read(projectId, relPath) {
      const key = `${projectId}/${relPath}`;
      const answer = () => (files.get(key) as ProjectDocument | undefined) ?? null;
      if (!holding) return Promise.resolve(answer());
      return new Promise((resolve) => held.push({ key, resolve: () => resolve(answer()) }));
    },
    write: vi.fn(async (projectId: string, relPath: string, document: ProjectDocumentInput) => {
      files.set(`${projectId}/${relPath}`, structuredClone(document));
    }),
  };
  return {
    io,
    files,
    hold() {
      holding = true;
    },
    release(index = 0) {
      held.splice(index, 1)[0]?.resolve();
    },
  };
}

const doc = (over: Partial<SocialDocument> = {}): SocialDocument => ({
  templateId: "post-a",
  format: "post",
  texts: { title: "Sommer" },
  images: { photo: { relPath: "Motive/a.png", focal: { x: 10, y: 20 } } },
  colorOverrides: { background: "#1B1A17", title: "#F4EFE6" },
  exportFormat: "png",
  ...over,
});

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("documentSession", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  it.each<[string, (s: ReturnType<typeof documentSession<"social">>, d: ReturnType<typeof disk>) => Promise<void>, SocialDocument | null]>([
    [
      "an edited document read back whole after leaving and reopening",
      async (s) => {
        s.open("p1", "Social/post-a.social.json");
        await settle();
        s.edit(doc());
        await s.flush();
        s.open("p1", "Social/post-b.social.json");
        s.open("p1", "Social/post-a.social.json");
        await settle();
      },
      doc(),
    ],
    [
      "an edit written by the debounce, not at once",
      async (s, d) => {
        s.open("p1", "Social/post-a.social.json");
        await settle();
        s.edit(doc({ texts: { title: "S" } }));
        s.edit(doc({ texts: { title: "So" } }));
        expect(d.io.write).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(1000);
        expect(d.io.write).toHaveBeenCalledTimes(1);
      },
      doc({ texts: { title: "So" } }),
    ],
    [
      "a pending edit written when another document opens",
      async (s, d) => {
        s.open("p1", "Social/post-a.social.json");
        await settle();
        s.edit(doc({ colorOverrides: { background: "#C8102E" } }));
        s.open("p1", "Social/story-a.social.json");
        await settle();
        expect(d.files.get("p1/Social/post-a.social.json")?.data).toEqual(doc({ colorOverrides: { background: "#C8102E" } }));
        s.open("p1", "Social/post-a.social.json");
        await settle();
      },
      doc({ colorOverrides: { background: "#C8102E" } }),
    ],
    [
      "a late answer for an older document dropped",
      async (s, d) => {
        d.files.set("p1/Social/post-a.social.json", { schemaVersion: 1, module: "social", data: doc({ templateId: "post-a" }) });
        d.files.set("p1/Social/post-b.social.json", { schemaVersion: 1, module: "social", data: doc({ templateId: "post-b" }) });
        d.hold();
        s.open("p1", "Social/post-a.social.json");
        s.open("p1", "Social/post-b.social.json");
        d.release(1);
        await settle();
        d.release(0);
        await settle();
      },
      doc({ templateId: "post-b" }),
    ],
    [
      "an answer arriving after the user edited dropped",
      async (s, d) => {
        d.files.set("p1/Social/post-a.social.json", { schemaVersion: 1, module: "social", data: doc({ texts: { title: "alt" } }) });
        d.hold();
        s.open("p1", "Social/post-a.social.json");
        s.edit(doc({ texts: { title: "neu" } }));
        d.release();
        await settle();
      },
      doc({ texts: { title: "neu" } }),
    ],
    [
      "an edit made before there was a project written into the project's document",
      async (s, d) => {
        s.open("", "Social/post-a.social.json");
        s.edit(doc({ texts: { title: "ohne Projekt" } }));
        s.open("p1", "Social/post-a.social.json");
        await vi.advanceTimersByTimeAsync(1000);
        expect(d.files.get("p1/Social/post-a.social.json")?.data).toEqual(doc({ texts: { title: "ohne Projekt" } }));
      },
      doc({ texts: { title: "ohne Projekt" } }),
    ],
    [
      "a document of another module taken as none",
      async (s, d) => {
        d.files.set("p1/Social/post-a.social.json", { schemaVersion: 1, module: "mockup", data: doc() });
        s.open("p1", "Social/post-a.social.json");
        await settle();
      },
      null,
    ],
  ])("%s", async (_what, steps, expected) => {
    const d = disk();
    const s = documentSession("social", d.io);
    await steps(s, d);
    expect(s.store.getState().status).toBe("ready");
    expect(s.store.getState().data).toEqual(expected);
  });

  it("counts a write as saved only for the document still open", async () => {
    const d = disk();
    const s = documentSession("social", d.io);
    s.open("p1", "a.social.json");
    await settle();
    s.edit(doc());
    await s.flush();
    expect(s.store.getState().savedSerial).toBe(1);
    s.edit(doc({ exportFormat: "jpeg" }));
    s.open("p1", "b.social.json");
    await settle();
    expect(s.store.getState().savedSerial).toBe(1);
    expect(d.files.get("p1/a.social.json")).toEqual({ schemaVersion: 1, module: "social", data: doc({ exportFormat: "jpeg" }) });
  });

  it("takes a failed read as no document and keeps a failed write's edit", async () => {
    const d = disk();
    d.io.read = () => Promise.reject(new Error("kaputt"));
    d.io.write = () => Promise.reject(new Error("voll"));
    const s = documentSession("social", d.io);
    s.open("p1", "a.social.json");
    await settle();
    expect(s.store.getState()).toMatchObject({ status: "ready", data: null });
    s.edit(doc());
    await s.flush();
    expect(s.store.getState()).toMatchObject({ data: doc(), savedSerial: 0 });
  });
});
