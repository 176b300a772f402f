// The mockup renderer of an open view, the preview it draws for the current choices and the
// contact sheet's tiles. A render asked for older choices is aborted and its bitmap dropped.
import { useEffect, useRef, useState } from "react";
import { describeError, normalizeError } from "../../model/errors";
import type { GarmentColor } from "../../store";
import { texts } from "../../texts";
import { isAborted, MockupEngineError, type RenderInput } from "./plan";
import { MockupRenderer } from "./renderer";

const SETTLE_MS = 60;

export function failureText(e: unknown): string {
  if (e instanceof MockupEngineError) return texts.mockup.errors[e.code];
  return describeError(normalizeError(e)).text;
}

export interface MockupPreview {
  renderer: MockupRenderer | null;
  mode: "worker" | "main" | null;
  preview: ImageBitmap | null;
  // True from opening until the first preview is drawn (the renderer starts in that time).
  rendering: boolean;
  contact: Record<string, ImageBitmap>;
  renderError: string | null;
}

export function useMockupPreview(
  input: (g: GarmentColor | undefined) => RenderInput | null,
  garment: GarmentColor | undefined,
  offered: readonly GarmentColor[],
  contactSheet: boolean,
  // Names every input of a render: a new key renders again.
  previewKey: string,
): MockupPreview {
  const renderer = useRef<MockupRenderer | null>(null);
  const [mode, setMode] = useState<"worker" | "main" | null>(null);
  const [preview, setPreview] = useState<ImageBitmap | null>(null);
  const [contact, setContact] = useState<Record<string, ImageBitmap>>({});
  const [renderError, setRenderError] = useState<string | null>(null);
  const latest = useRef({ input, garment, offered });
  latest.current = { input, garment, offered };

  useEffect(() => {
    const r = new MockupRenderer();
    renderer.current = r;
    setMode(r.mode);
    return () => {
      r.dispose();
      renderer.current = null;
    };
  }, []);

  useEffect(() => {
    let current: AbortController | null = null;
    const run = () => {
      current?.abort();
      const r = renderer.current;
      const i = latest.current.input(latest.current.garment);
      if (!r || !i) return;
      const controller = new AbortController();
      current = controller;
      r.render(i, { scale: 0.5, signal: controller.signal }).then(
        (bitmap) => {
          if (controller.signal.aborted) return bitmap.close();
          setRenderError(null);
          setPreview((old) => {
            old?.close();
            return bitmap;
          });
        },
        (e: unknown) => {
          if (!isAborted(e) && !controller.signal.aborted) {
            setRenderError(failureText(e));
            }
        },
      );
    };
    run();
    const timer = setTimeout(run, SETTLE_MS);
    return () => {
      clearTimeout(timer);
      current?.abort();
    };
  }, [previewKey, mode]);

  const offeredKey = offered.map((g) => g.id).join("|");
  useEffect(() => {
    if (!contactSheet) return;
    const controller = new AbortController();
    const timer = setTimeout(async () => {
      for (const g of latest.current.offered) {
        const r = renderer.current;
        const i = latest.current.input(g);
        if (!r || !i || controller.signal.aborted) return;
        try {
          const bitmap = await r.render(i, { scale: 0.25, signal: controller.signal });
          if (controller.signal.aborted) return bitmap.close();
          setContact((m) => {
            m[g.id]?.close();
            return { ...m, [g.id]: bitmap };
          });
        } catch {
          return;
        }
      }
    }, SETTLE_MS);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [contactSheet, previewKey, offeredKey, mode]);

  useEffect(
    () => () => {
      setPreview((old) => (old?.close(), null));
      setContact((m) => {
        for (const b of Object.values(m)) b.close();
        return {};
      });
    },
    [],
  );

  const rendering = preview === null && renderError === null;
  return { renderer: renderer.current, mode, preview, rendering, contact, renderError };
}
