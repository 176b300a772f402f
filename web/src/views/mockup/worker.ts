// The mockup worker: paints the plans the page sends with a painter of its own and answers each
// request once, unless it was cancelled.
import { MockupPainter } from "./painter";
import { isAborted, toEngineError, type RenderPlan } from "./plan";

interface Scope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = self as unknown as Scope;
const painter = new MockupPainter();
const running = new Map<number, AbortController>();

const isPlan = (v: unknown): v is RenderPlan =>
  typeof v === "object" && v !== null && Array.isArray((v as RenderPlan).steps) && typeof (v as RenderPlan).output === "object" && typeof (v as RenderPlan).view === "object";

function settle<T>(id: number, controller: AbortController, work: Promise<T>, answer: (value: T) => void): void {
  work.then(
    (value) => {
      running.delete(id);
      if (controller.signal.aborted) {
        if (value instanceof ImageBitmap) value.close();
        return;
      }
      answer(value);
    },
    (e: unknown) => {
      running.delete(id);
      if (controller.signal.aborted || isAborted(e)) return;
      const error = toEngineError(e, "worker-failed");
      scope.postMessage({ type: "error", id, code: error.code, message: error.message });
    },
  );
}

scope.onmessage = (event) => {
  const m = event.data as Record<string, unknown> | null;
  if (typeof m !== "object" || m === null) return;
  switch (m.type) {
    case "render":
    case "export": {
      if (typeof m.id !== "number" || !Number.isInteger(m.id) || !isPlan(m.plan)) return;
      const id = m.id;
      const controller = new AbortController();
      running.set(id, controller);
      if (m.type === "render") {
        settle(id, controller, painter.renderBitmap(m.plan, controller.signal), (bitmap) => scope.postMessage({ type: "bitmap", id, bitmap }, [bitmap]));
      } else {
        if (m.mime !== "image/png" && m.mime !== "image/jpeg") return;
        const quality = typeof m.quality === "number" ? m.quality : null;
        settle(id, controller, painter.renderBlob(m.plan, m.mime, quality, controller.signal), (blob) => scope.postMessage({ type: "blob", id, blob }));
      }
      return;
    }
    case "cancel":
      if (typeof m.id === "number") running.get(m.id)?.abort();
      return;
    case "invalidate":
      if (m.url === null || typeof m.url === "string") painter.invalidate(m.url);
      return;
    case "dispose":
      for (const c of running.values()) c.abort();
      running.clear();
      painter.dispose();
      return;
  }
};
