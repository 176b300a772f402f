// A template and the content become a layout once the template's fonts are there; the images the
// layout names are loaded after it, and the layout is computed again with their sizes.
import { useEffect, useMemo, useRef, useState } from "react";
import type { SocialTemplate } from "../../store";
import { fontAvailableWith, loadSocialBitmaps, loadTemplateFonts, measureWith, measuringContext, type BitmapCache } from "./draw";
import { layoutImageUrls, layoutSocial, type LayoutEnv, type SocialDocumentData, type SocialLayout } from "./layout";

export interface SocialLayoutBinding {
  layout: SocialLayout | null;
  bitmaps: BitmapCache;
  fontsReady: boolean;
  failed: ReadonlySet<string>;
}

type Content = Pick<SocialDocumentData, "texts" | "images" | "colorOverrides">;

export function useSocialLayout(
  template: SocialTemplate,
  doc: Content,
  assetUrls: Readonly<Record<string, string>>,
  logoUrls: Readonly<Partial<Record<"dark" | "light", string>>>,
  fontsRegistered = true,
): SocialLayoutBinding {
  const [readyFor, setReadyFor] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(0);
  const cache = useRef<BitmapCache>(new Map());
  const failed = useRef<Set<string>>(new Set());
  const loading = useRef<Set<string>>(new Set());

  useEffect(() => {
    if (!fontsRegistered) return;
    let live = true;
    void loadTemplateFonts(template).finally(() => {
      if (live) setReadyFor(template.id);
    });
    return () => {
      live = false;
    };
  }, [template, fontsRegistered]);

  useEffect(() => {
    const bitmaps = cache.current;
    return () => {
      for (const b of bitmaps.values()) b.close();
      bitmaps.clear();
    };
  }, []);

  const fontsReady = readyFor === template.id;
  const layout = useMemo(() => {
    if (!fontsReady) return null;
    const ctx = measuringContext();
    const env: LayoutEnv = {
      measureFor: ctx ? measureWith(ctx) : () => (text, size) => text.length * size * 0.5,
      assetUrl: (relPath) => assetUrls[relPath] ?? relPath,
      logoUrl: (variant) => logoUrls[variant] ?? null,
      imageSize: (url) => {
        const b = cache.current.get(url);
        return b ? { width: b.width, height: b.height } : null;
      },
      ...(ctx ? { isFontAvailable: fontAvailableWith(ctx) } : {}),
    };
    return layoutSocial(template, doc, env);
    // `loaded` counts arrived images: each arrival lays the template out again.
  }, [fontsReady, template, doc, assetUrls, logoUrls, loaded]);

  useEffect(() => {
    if (!layout) return;
    const wanted = layoutImageUrls(layout).filter((u) => !cache.current.has(u) && !failed.current.has(u) && !loading.current.has(u));
    if (wanted.length === 0) return;
    for (const u of wanted) loading.current.add(u);
    void loadSocialBitmaps(wanted, cache.current).then((r) => {
      for (const u of wanted) loading.current.delete(u);
      for (const u of r.failed) failed.current.add(u);
      setLoaded((n) => n + 1);
    });
  }, [layout]);

  return useMemo(() => ({ layout, bitmaps: cache.current, fontsReady, failed: failed.current }), [layout, fontsReady]);
}
