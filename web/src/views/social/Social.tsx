// The social view: a template of the brand kit filled with the user's texts and images, drawn
// with its safe zones and measured, stored as a document of the project and exported as images.
import "./social.css";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { useNavigate } from "react-router";
import { Button, EmptyState, MoreMenu, Notice, SegmentedControl, SelectField, StageLayout, TextField, Verdict } from "../../components";
import { describeError, normalizeError } from "../../model/errors";
import { resolveWorld } from "../../shell/uiPreferences";
import {
  documentActions,
  droppedFilesStore,
  imageActions,
  reelActions,
  toastStore,
  useCommand,
  useDroppedFiles,
  useSettings,
  type Brand,
  type FileHandleInfo,
  type SocialFormat,
  type SocialTemplate,
  type SurroundTone,
} from "../../store";
import { texts } from "../../texts";
import { OutputBar, type OutputState, type SummaryItem } from "../output/OutputBar";
import { drawSocial, encodeSocial, registerBrandFonts } from "./draw";
import { zoneSide, type SocialImageRef } from "./layout";
import {
  colorWorlds,
  DEFAULT_EXPORT,
  distinctSlots,
  documentOverrides,
  documentPath,
  exportFileName,
  extraWarnings,
  FORMAT_CHOICES,
  measureRows,
  reelFileName,
  SINGLE_FORMATS,
  slotName,
  socialDocument,
  warningText,
  ZONE_NAMES,
  type FormatChoice,
  type SocialContent,
} from "./model";
import { useSocialLayout, type SocialLayoutBinding } from "./useSocialLayout";

const t = texts.social;
const CACHE_MS = 60_000;
const SAVE_DELAY_MS = 1000;
const FLASH_MS = 2000;
const MAX_TEXT = 160;
const EMPTY_CONTENT: SocialContent = { texts: {}, images: {} };
const EMPTY_DOC = { texts: {}, images: {}, colorOverrides: {} };

type Logos = Partial<Record<"dark" | "light", string>>;
type PaneDoc = { texts: Record<string, string>; images: Record<string, SocialImageRef | null>; colorOverrides: Record<string, string> };

type ExportState =
  | { kind: "idle" }
  | { kind: "running"; done: number; total: number }
  | { kind: "done"; files: FileHandleInfo[] }
  | { kind: "error"; message: string };

function logoUrlsOf(brand: Brand | undefined): Logos {
  const out: Logos = {};
  for (const logo of brand?.logos ?? []) if (!out[logo.variant]) out[logo.variant] = logo.url;
  return out;
}

function errorText(e: unknown): string {
  return describeError(normalizeError(e)).text;
}

async function naturalSize(url: string): Promise<{ width: number; height: number }> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const bitmap = await createImageBitmap(await response.blob(), { imageOrientation: "from-image" });
  const size = { width: bitmap.width, height: bitmap.height };
  bitmap.close();
  return size;
}

function LayoutCanvas({ binding, label }: { binding: SocialLayoutBinding; label: string }) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const { layout, bitmaps } = binding;
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !layout) return;
    canvas.width = layout.size.width;
    canvas.height = layout.size.height;
    const ctx = canvas.getContext("2d");
    if (ctx) drawSocial(ctx, layout, bitmaps);
  }, [layout, bitmaps]);
  return label ? <canvas ref={ref} className="social-canvas" role="img" aria-label={label} /> : <canvas ref={ref} className="social-canvas" aria-hidden />;
}

function TemplateThumb({ template, logos, fontsRegistered }: { template: SocialTemplate; logos: Logos; fontsRegistered: boolean }) {
  const binding = useSocialLayout(template, EMPTY_DOC, {}, logos, fontsRegistered);
  return (
    <span className="social-thumb" style={{ aspectRatio: `${template.size.width} / ${template.size.height}` }} aria-hidden>
      {binding.layout && <LayoutCanvas binding={binding} label="" />}
    </span>
  );
}

interface PaneProps {
  template: SocialTemplate;
  doc: PaneDoc;
  assetUrls: Record<string, string>;
  logos: Logos;
  fontsRegistered: boolean;
  large: boolean;
  showZones: boolean;
  showGrid: boolean;
  onLayout: (id: string, binding: SocialLayoutBinding) => void;
}

function SocialPane({ template, doc, assetUrls, logos, fontsRegistered, large, showZones, showGrid, onLayout }: PaneProps) {
  const binding = useSocialLayout(template, doc, assetUrls, logos, fontsRegistered);
  useEffect(() => onLayout(template.id, binding), [template.id, binding, onLayout]);
  const { width, height } = template.size;
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  const label = t.paneLabel(t.formatNames[template.format], template.title);
  return (
    <figure className={`social-pane${large ? " large" : ""}`} aria-label={label} data-testid={`social-pane-${template.id}`}>
      <div className="social-pane-frame" style={{ aspectRatio: `${width} / ${height}` }}>
        {binding.layout ? <LayoutCanvas binding={binding} label={label} /> : <div className="social-pane-loading t-meta">{t.loading}</div>}
        {showZones &&
          template.safeZones.map((z, i) => {
            const side = zoneSide(z, template.size);
            if (!side) return null;
            const px = Math.round(side === "top" || side === "bottom" ? z.height : z.width);
            return (
              <div
                key={i}
                className={`social-zone side-${side}`}
                style={{ left: pct(z.x, width), top: pct(z.y, height), width: pct(z.width, width), height: pct(z.height, height) }}
              >
                <span className="social-chip">{t.zoneChip(ZONE_NAMES[side], px)}</span>
              </div>
            );
          })}
        {showGrid && template.gridCrop && (
          <div
            className="social-grid"
            style={{
              left: pct(template.gridCrop.x, width),
              top: pct(template.gridCrop.y, height),
              width: pct(template.gridCrop.width, width),
              height: pct(template.gridCrop.height, height),
            }}
          >
            <span className="social-chip">{t.gridChip(Math.round(template.gridCrop.width), Math.round(template.gridCrop.height))}</span>
          </div>
        )}
      </div>
      <figcaption className="t-meta">{label}</figcaption>
    </figure>
  );
}

function FocalPicker({ url, focal, slot, onPick }: { url: string; focal: { x: number; y: number }; slot: string; onPick: (x: number, y: number) => void }) {
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  const left = natural ? (focal.x / natural.width) * 100 : 50;
  const top = natural ? (focal.y / natural.height) * 100 : 50;
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (!natural) return;
    const r = e.currentTarget.getBoundingClientRect();
    onPick(((e.clientX - r.left) / r.width) * natural.width, ((e.clientY - r.top) / r.height) * natural.height);
  };
  return (
    <div className="social-focal" onClick={onClick} data-testid={`social-focal-${slot}`}>
      <img src={url} alt={t.focalLabel(slotName(slot))} onLoad={(e) => setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })} />
      <span className="social-focal-marker" style={{ left: `${left}%`, top: `${top}%` }} aria-hidden />
    </div>
  );
}

export default function Social() {
  const navigate = useNavigate();
  const templatesQ = useCommand("social_templates_list", { staleTime: CACHE_MS });
  const brandQ = useCommand("brand_get", { staleTime: CACHE_MS });
  const projectsQ = useCommand("projects_list", { retry: false });
  const programsQ = useCommand("programs_list", { staleTime: 30_000 });
  const ui = useSettings().data?.ui;

  const [format, setFormat] = useState<FormatChoice>("post");
  const [chosen, setChosen] = useState<Partial<Record<SocialFormat, string>>>({});
  const [content, setContent] = useState<SocialContent>(EMPTY_CONTENT);
  const [contentRev, setContentRev] = useState(0);
  const [worldId, setWorldId] = useState<string | null>(null);
  const [exportFormats, setExportFormats] = useState<Record<string, "png" | "jpeg">>({});
  const [projectChoice, setProjectChoice] = useState("");
  const [showZones, setShowZones] = useState(true);
  const [showGrid, setShowGrid] = useState(true);
  const [exportState, setExportState] = useState<ExportState>({ kind: "idle" });
  const [savedFlash, setSavedFlash] = useState(false);
  const [assetUrls, setAssetUrls] = useState<Record<string, string>>({});
  const [layouts, setLayouts] = useState<Record<string, SocialLayoutBinding>>({});

  const templates = useMemo(() => templatesQ.data ?? [], [templatesQ.data]);
  const brand = brandQ.data;
  const fontsRegistered = brand !== undefined || brandQ.isError;
  useMemo(() => registerBrandFonts(brand), [brand]);
  const logos = useMemo(() => logoUrlsOf(brand), [brand]);
  const worlds = useMemo(() => colorWorlds(brand), [brand]);
  const world = worlds.find((w) => w.id === worldId) ?? null;
  const projects = projectsQ.data ?? [];
  const projectId = projectChoice || projects[0]?.id || "";
  const project = projects.find((p) => p.id === projectId) ?? null;

  const byId = (id: string | undefined) => (id ? templates.find((x) => x.id === id) : undefined);
  const shown: SocialTemplate[] = (format === "all" ? SINGLE_FORMATS.map((f) => byId(chosen[f])) : [byId(chosen[format])]).filter(
    (x): x is SocialTemplate => x !== undefined,
  );
  const shownKey = shown.map((x) => x.id).join("|");
  const primary = shown[0] ?? null;
  const listed = format === "all" ? templates : templates.filter((x) => x.format === format);
  const exportFormatOf = (tpl: SocialTemplate) => exportFormats[tpl.id] ?? DEFAULT_EXPORT[tpl.format];
  const idle = () => setExportState({ kind: "idle" });

  const editContent = (change: (c: SocialContent) => SocialContent) => {
    setContent(change);
    setContentRev((r) => r + 1);
  };

  // ---- documents ----
  const latest = useRef({ content, primary, projectId, world, exportFormatOf, contentRev });
  latest.current = { content, primary, projectId, world, exportFormatOf, contentRev };
  const loadedPair = useRef("");
  useEffect(() => {
    if (!primary || !projectId) return;
    const pair = `${projectId}|${primary.id}`;
    if (loadedPair.current === pair) return;
    loadedPair.current = pair;
    const asked = latest.current.contentRev;
    documentActions
      .read(projectId, documentPath(primary.id))
      .then((doc) => {
        // An answer that arrives after the user has typed would replace the typing, and the older
        // text would be saved over it a second later.
        if (!doc || doc.module !== "social" || latest.current.contentRev !== asked || loadedPair.current !== pair) return;
        const data = doc.data as { texts?: Record<string, string>; images?: Record<string, SocialImageRef | null> };
        setContent({ texts: { ...(data.texts ?? {}) }, images: { ...(data.images ?? {}) } });
      })
      .catch(() => {});
  }, [primary, projectId]);

  useEffect(() => {
    if (contentRev === 0) return;
    const timer = setTimeout(() => {
      const l = latest.current;
      if (!l.primary || !l.projectId) return;
      const data = socialDocument(l.primary, l.content, l.world, l.exportFormatOf(l.primary));
      documentActions
        .write(l.projectId, documentPath(l.primary.id), { schemaVersion: 1, module: "social", data })
        .then(() => setSavedFlash(true))
        .catch(() => {});
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [contentRev]);

  useEffect(() => {
    if (!savedFlash) return;
    const timer = setTimeout(() => setSavedFlash(false), FLASH_MS);
    return () => clearTimeout(timer);
  }, [savedFlash]);

  // ---- images ----
  const placeImage = async (slot: string, handed?: FileHandleInfo) => {
    try {
      const handle = handed ?? (await imageActions.pick("socialImage"))[0];
      if (!handle?.url) return;
      let relPath = `Motive/${handle.name}`;
      let url = handle.url;
      if (projectId) {
        const copy = await imageActions.addToProject(projectId, handle.id);
        relPath = copy.relPath;
        url = copy.handle.url ?? url;
      }
      const size = await naturalSize(url);
      setAssetUrls((m) => ({ ...m, [relPath]: url }));
      editContent((c) => ({ ...c, images: { ...c.images, [slot]: { relPath, focal: { x: size.width / 2, y: size.height / 2 } } } }));
      idle();
    } catch (e) {
      toastStore.getState().push({ kind: "error", text: errorText(e) });
    }
  };

  // A hand-over made while the view is open is placed when an image slot is shown, else dropped.
  // An image the page exported just before opening this view (the mockup's "Als Social-Bild
  // weiter") waits for the first template with an image slot; older drops are not taken.
  const handoverSerial = useDroppedFiles((s) => s.serial);
  const seenSerial = useRef(handoverSerial);
  const waiting = useRef<FileHandleInfo | null>(
    handoverSerial > 0 && droppedFilesStore.getState().handles[0]?.source === "export" ? (droppedFilesStore.getState().handles[0] ?? null) : null,
  );
  const placeRef = useRef(placeImage);
  placeRef.current = placeImage;
  useEffect(() => {
    const slot = primary ? distinctSlots(primary, "image")[0] : undefined;
    if (handoverSerial !== seenSerial.current) {
      seenSerial.current = handoverSerial;
      waiting.current = null;
      const handle = droppedFilesStore.getState().handles[0];
      if (slot && handle) void placeRef.current(slot, handle);
      return;
    }
    if (slot && waiting.current) {
      const handle = waiting.current;
      waiting.current = null;
      void placeRef.current(slot, handle);
    }
  }, [handoverSerial, primary]);

  // ---- panes ----
  const onLayout = useCallback((id: string, binding: SocialLayoutBinding) => {
    setLayouts((m) => (m[id] === binding ? m : { ...m, [id]: binding }));
  }, []);
  const docs = useMemo(() => {
    const map = new Map<string, PaneDoc>();
    for (const tpl of shown) map.set(tpl.id, { texts: content.texts, images: content.images, colorOverrides: documentOverrides(tpl, world) });
    return map;
    // `shown` is rebuilt on every render; its ids say when it changed.
  }, [shownKey, content, world]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- export ----
  const runExport = async () => {
    const list = shown;
    setExportState({ kind: "running", done: 0, total: list.length });
    const files: FileHandleInfo[] = [];
    try {
      for (const [i, tpl] of list.entries()) {
        const binding = layouts[tpl.id];
        if (!binding?.layout) throw new Error(t.loading);
        const fmt = exportFormatOf(tpl);
        const bytes = await encodeSocial(binding.layout, binding.bitmaps, { format: fmt });
        const saved = await imageActions.save(bytes, {
          fileName: exportFileName(project?.name, tpl, fmt),
          format: fmt,
          destination: { kind: "project", projectId, folder: "Export/Social" },
        });
        if (saved) files.push(saved);
        setExportState({ kind: "running", done: i + 1, total: list.length });
      }
      setExportState({ kind: "done", files });
      imageActions.savedAll();
    } catch (e) {
      setExportState({ kind: "error", message: errorText(e) });
    }
  };

  // ---- reel ----
  const createReel = async () => {
    if (!projectId) return;
    const kdenlive = programsQ.data?.programs.find((p) => p.id === "kdenlive");
    if (!kdenlive || kdenlive.installations.length === 0) {
      toastStore.getState().push({ kind: "info", text: t.reelNeedsKdenlive, actionLabel: t.reelInstall, onAction: () => navigate("/programme/kdenlive") });
      return;
    }
    try {
      await reelActions.create(projectId, reelFileName(project?.name));
      toastStore.getState().push({ kind: "info", text: t.reelCreated });
    } catch (e) {
      toastStore.getState().push({ kind: "error", text: errorText(e) });
    }
  };

  // ---- keys ----
  const anyGrid = shown.some((x) => x.gridCrop !== null);
  const onStageKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.ctrlKey || e.metaKey || e.altKey || ui?.singleKeyShortcuts === false) return;
    const key = e.key.toLowerCase();
    if (key === "s") {
      e.preventDefault();
      setShowZones((x) => !x);
    } else if (key === "g" && anyGrid) {
      e.preventDefault();
      setShowGrid((x) => !x);
    }
  };

  const uiWorld = ui ? resolveWorld(ui) : "paper";
  const tone: SurroundTone = ui?.surround?.[uiWorld] ?? (uiWorld === "paper" ? "light" : "dark");
  const surround = tone === "light" ? "hell" : tone === "mid" ? "mittel" : "dunkel";

  const chooseTemplate = (tpl: SocialTemplate) => {
    setChosen((c) => ({ ...c, [tpl.format]: tpl.id }));
    if (format !== "all" && tpl.format !== format && (SINGLE_FORMATS as string[]).includes(tpl.format)) setFormat(tpl.format as FormatChoice);
    idle();
  };

  const templateList = (large: boolean) => (
    <div className={`social-templates${large ? " large" : ""}`} role="group" aria-label={t.templates}>
      {listed.map((tpl) => (
        <button
          key={tpl.id}
          type="button"
          className="social-template"
          aria-pressed={chosen[tpl.format] === tpl.id}
          onClick={() => chooseTemplate(tpl)}
          data-testid={`social-template-${tpl.id}`}
        >
          <TemplateThumb template={tpl} logos={logos} fontsRegistered={fontsRegistered} />
          <span className="social-template-title">{tpl.title}</span>
          <span className="t-meta">{t.templateSize(tpl.size.width, tpl.size.height)}</span>
        </button>
      ))}
    </div>
  );

  const stage = (
    <div className="social-stage" tabIndex={0} role="region" aria-label={t.stageLabel} data-preferred-focus="preview" onKeyDown={onStageKey} data-testid="social-stage">
      <div className="social-tools" role="toolbar" aria-label={t.viewTools}>
        <Button small aria-pressed={showZones} onClick={() => setShowZones((x) => !x)} combo="s">
          {t.showZones}
        </Button>
        <Button small aria-pressed={showGrid && anyGrid} disabled={!anyGrid} onClick={() => setShowGrid((x) => !x)} combo="g">
          {t.showGrid}
        </Button>
      </div>
      {primary ? (
        <div className={`social-panes${format === "all" ? " all" : ""}`}>
          {shown.map((tpl) => (
            <SocialPane
              key={tpl.id}
              template={tpl}
              doc={docs.get(tpl.id)!}
              assetUrls={assetUrls}
              logos={logos}
              fontsRegistered={fontsRegistered}
              large={format !== "all"}
              showZones={showZones}
              showGrid={showGrid}
              onLayout={onLayout}
            />
          ))}
        </div>
      ) : templatesQ.isPending ? (
        <EmptyState>{t.loading}</EmptyState>
      ) : listed.length === 0 ? (
        <EmptyState>{t.noTemplates}</EmptyState>
      ) : (
        <EmptyState heading={t.chooseTemplate}>
          <p>{t.chooseTemplateHelp}</p>
          {templateList(true)}
        </EmptyState>
      )}
    </div>
  );

  // ---- inspector ----
  const primaryLayout = primary ? (layouts[primary.id]?.layout ?? null) : null;
  const missingFont = primaryLayout?.warnings.find((w) => w.kind === "fontMissing");
  const inspector = !primary ? (
    <p className="t-meta">{t.noMeasure}</p>
  ) : (
    <div className="social-inspector">
      {missingFont && missingFont.kind === "fontMissing" && (
        <Notice kind="error" title={t.fontMissingTitle(missingFont.family)} actions={<Button onClick={() => navigate("/programme")}>{t.installFonts}</Button>}>
          {t.fontMissingText}
        </Notice>
      )}
      {primaryLayout && (
        <section aria-label={texts.common.labels.measurement} data-testid="social-measure">
          {primaryLayout.warnings.length > 0 ? (
            <Verdict kind="warn" word={t.verdictHints} count={t.hints(primaryLayout.warnings.length)} />
          ) : (
            <Verdict kind="ok" word={t.verdictReady} count={t.allGreen} />
          )}
          <ul className="social-rows">
            {measureRows(primaryLayout, primary.format).map((row) => (
              <li key={row.id} className={row.ok ? "ok" : "warn"}>
                <span className="t-label">{row.label}</span>
                {row.lines.map((line, i) => (
                  <span key={i} className="social-row-value">
                    {line}
                  </span>
                ))}
              </li>
            ))}
            {extraWarnings(primaryLayout).map((w, i) => (
              <li key={`w${i}`} className="warn">
                {warningText(w, primary.format)}
              </li>
            ))}
          </ul>
          {primaryLayout.warnings.length > 0 && <p className="t-meta">{t.exportAnyway}</p>}
        </section>
      )}
      <section aria-labelledby="social-content-head">
        <h3 className="t-label" id="social-content-head">
          {t.content} {savedFlash && <span className="social-saved" role="status">{t.saved}</span>}
        </h3>
        {distinctSlots(primary, "text").map((slot) => {
          const layer = primary.layers.find((l) => l.type === "text" && l.slot === slot);
          const fallback = layer && layer.type === "text" ? layer.defaultText : "";
          return (
            <TextField
              key={slot}
              label={slotName(slot)}
              value={content.texts[slot] ?? fallback}
              testId={`social-text-${slot}`}
              onChange={(text) => {
                editContent((c) => ({ ...c, texts: { ...c.texts, [slot]: text.slice(0, MAX_TEXT) } }));
                idle();
              }}
            />
          );
        })}
        {distinctSlots(primary, "image").map((slot) => {
          const required = primary.layers.some((l) => l.type === "image" && l.slot === slot && l.required);
          const ref = content.images[slot] ?? null;
          const url = ref ? assetUrls[ref.relPath] : undefined;
          return (
            <div key={slot} className="social-image-slot">
              <span className="t-label">
                {slotName(slot)}
                {required ? t.required : ""}
              </span>
              {ref && url && (
                <>
                  <FocalPicker
                    url={url}
                    focal={ref.focal}
                    slot={slot}
                    onPick={(x, y) => editContent((c) => ({ ...c, images: { ...c.images, [slot]: { ...ref, focal: { x, y } } } }))}
                  />
                  <p className="t-meta">{t.focalHelp}</p>
                </>
              )}
              <div className="social-slot-actions">
                <Button small onClick={() => void placeImage(slot)} data-testid={`social-pick-${slot}`}>
                  {ref ? t.pickOtherImage : t.pickImage}
                </Button>
                {ref && (
                  <Button small onClick={() => editContent((c) => ({ ...c, images: { ...c.images, [slot]: null } }))}>
                    {t.removeImage}
                  </Button>
                )}
              </div>
            </div>
          );
        })}
        {projects.length > 0 ? (
          <SelectField label={t.project} value={projectId} onChange={setProjectChoice} options={projects.map((p) => ({ value: p.id, label: p.name }))} />
        ) : (
          <p className="t-meta">{t.noProject}</p>
        )}
      </section>
      {worlds.length > 0 && (
        <section aria-label={t.world}>
          <h3 className="t-label">{t.world}</h3>
          <SegmentedControl label={t.worldLabel} value={worldId ?? ""} options={worlds.map((w) => ({ value: w.id, label: w.name }))} onChange={setWorldId} />
          <p className="t-meta">{t.worldHelp}</p>
        </section>
      )}
      <section aria-label={t.exportHeading}>
        <h3 className="t-label">{t.exportHeading}</h3>
        <SegmentedControl
          label={t.exportFormatLabel}
          value={exportFormatOf(primary)}
          options={[
            { value: "png", label: "PNG" },
            { value: "jpeg", label: "JPEG" },
          ]}
          onChange={(v) => {
            setExportFormats((m) => ({ ...m, [primary.id]: v }));
            idle();
          }}
        />
        <p className="t-meta">{t.exportFormatHelp}</p>
      </section>
    </div>
  );

  // ---- output ----
  const summary: SummaryItem[] =
    shown.length === 0
      ? [{ label: t.target, value: texts.common.none }]
      : [
          ...shown.map((tpl) => ({
            label: t.formatNames[tpl.format],
            value: t.summaryType(exportFormatOf(tpl) === "png" ? "PNG" : "JPG", tpl.size.width, tpl.size.height),
          })),
          { label: "sRGB", value: "sRGB" },
        ];
  const exportLabel = format === "all" ? t.exportAllAction : t.exportAction;
  const outputState: OutputState = (() => {
    if (exportState.kind === "running")
      return { kind: "running", label: t.exporting, progress: exportState.total > 0 ? exportState.done / exportState.total : null };
    if (exportState.kind === "done") {
      const first = exportState.files[0];
      return {
        kind: "done",
        message: (
          <>
            <span>{t.filesSaved(exportState.files.length)}</span>{" "}
            <span className="t-meta social-files">{exportState.files.map((f) => f.name).join(" · ")}</span>
          </>
        ),
        announce: t.filesSaved(exportState.files.length),
        actions: first ? <Button onClick={() => void imageActions.reveal(first.id).catch(() => {})}>{texts.common.revealInFolder}</Button> : null,
      };
    }
    if (exportState.kind === "error")
      return {
        kind: "error",
        message: t.exportFailed(exportState.message),
        announce: t.exportFailed(exportState.message),
        actions: <Button onClick={idle}>{t.exportAgain}</Button>,
      };
    if (shown.length === 0)
      return {
        kind: "blocked",
        label: exportLabel,
        reason: t.needTemplate,
        onJump: () => document.querySelector<HTMLElement>(".social-template")?.focus(),
      };
    if (projectId) return { kind: "ready", label: exportLabel, onRun: () => void runExport() };
    return { kind: "blocked", label: exportLabel, reason: t.needProject, onJump: () => navigate("/start?neu=1") };
  })();

  return (
    <StageLayout
      title={t.title}
      testId="screen-social"
      surround={surround}
      tools={
        <>
          <SegmentedControl
            label={t.formatLabel}
            value={format}
            options={FORMAT_CHOICES.map((f) => ({ value: f, label: t.formats[f] }))}
            onChange={(f) => {
              setFormat(f);
              idle();
            }}
          />
          {projectId && <MoreMenu entries={[{ id: "reel", label: t.reelAction, onSelect: () => void createReel() }]} />}
        </>
      }
      preview={
        <div className="social-preview">
          {stage}
          {primary && templateList(false)}
        </div>
      }
      inspector={inspector}
      output={<OutputBar target={t.target} summary={summary} state={outputState} testId="social-output" />}
    />
  );
}
