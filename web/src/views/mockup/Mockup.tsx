// The mockup view: the motif printed on a garment photo of a template, in every colour the user
// exports, measured against the print area and the garment colours, and stored in the project.
import "./mockup.css";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useNavigate } from "react-router";
import { Button, Checkbox, EmptyState, MmField, Notice, SegmentedControl, SelectField, StageLayout, SwatchPicker, TextField } from "../../components";
import { describeError, normalizeError } from "../../model/errors";
import { resolveWorld } from "../../shell/uiPreferences";
import { useOpenFileRequest } from "../../shell/useHandedOverFiles";
import {
  documentActions,
  droppedFilesStore,
  imageActions,
  invalidate,
  settingsActions,
  toastStore,
  useCommand,
  useDroppedFiles,
  useSettings,
  type FileHandleInfo,
  type GarmentColor,
  type SurroundTone,
} from "../../store";
import { texts } from "../../texts";
import { truncatePath } from "../../texts/format";
import { OutputBar, type OutputState, type SummaryItem } from "../output/OutputBar";
import {
  analysePixels,
  backdrops,
  chooseTemplate,
  documentPath,
  exportName,
  FALLBACK_AREA,
  formatMm,
  lowContrastShare,
  offeredColors,
  OUTPUT_SIZES,
  parseMm,
  profilePlacement,
  renderInput,
  sampleSize,
  stageSurround,
  type DesignAnalysis,
  type SizeKey,
} from "./model";
import { isAborted, MockupEngineError, type MockupBackground } from "./plan";
import { MockupRenderer } from "./renderer";

const t = texts.mockup;
const CACHE_MS = 60_000;
const SETTLE_MS = 60;
const SAVE_DELAY_MS = 1000;
const SURROUNDS: SurroundTone[] = ["light", "mid", "dark"];
const SIZE_KEYS: SizeKey[] = ["shop", "post", "story"];

type ExportState =
  | { kind: "idle" }
  | { kind: "running"; done: number; total: number }
  | { kind: "done"; files: FileHandleInfo[] }
  | { kind: "error"; message: string };

interface Design {
  handle: FileHandleInfo;
  url: string;
  relPath: string | null;
}

function failureText(e: unknown): string {
  if (e instanceof MockupEngineError) return t.errors[e.code];
  return describeError(normalizeError(e)).text;
}

async function analyse(url: string): Promise<DesignAnalysis> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const bitmap = await createImageBitmap(await response.blob());
  try {
    const size = sampleSize(bitmap.width, bitmap.height);
    const canvas = typeof OffscreenCanvas !== "undefined" ? new OffscreenCanvas(size.width, size.height) : Object.assign(document.createElement("canvas"), size);
    const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!ctx) throw new Error("no canvas");
    ctx.drawImage(bitmap, 0, 0, size.width, size.height);
    return analysePixels(ctx.getImageData(0, 0, size.width, size.height).data, size.width, size.height, bitmap.width / bitmap.height);
  } finally {
    bitmap.close();
  }
}

function BitmapCanvas({ bitmap, label, testId }: { bitmap: ImageBitmap | null; label: string; testId?: string }) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !bitmap) return;
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
  }, [bitmap]);
  return <canvas ref={ref} className="mockup-canvas" role="img" aria-label={label} data-testid={testId} />;
}


export default function Mockup() {
  const navigate = useNavigate();
  const templatesQ = useCommand("mockup_templates_list", { staleTime: CACHE_MS });
  const brandQ = useCommand("brand_get", { staleTime: CACHE_MS });
  const profilesQ = useCommand("print_profiles_list", { staleTime: CACHE_MS });
  const projectsQ = useCommand("projects_list", { retry: false });
  const ui = useSettings().data?.ui;

  const [product, setProduct] = useState<"tee" | "hoodie">("tee");
  const [viewSide, setViewSide] = useState<"front" | "back">("front");
  const [colorChoice, setColorChoice] = useState("schwarz");
  const [exportColorIds, setExportColorIds] = useState<string[]>(["schwarz"]);
  const [design, setDesign] = useState<Design | null>(null);
  const [widthMm, setWidthMm] = useState(280);
  const [offsetTopMm, setOffsetTopMm] = useState(60);
  const [offsetCenterMm, setOffsetCenterMm] = useState(0);
  const [placementTouched, setPlacementTouched] = useState(false);
  const [stageId, setStageId] = useState("transparent");
  const [sizeKey, setSizeKey] = useState<SizeKey>("shop");
  const [contactSheet, setContactSheet] = useState(false);
  const [projectChoice, setProjectChoice] = useState("");
  const [preview, setPreview] = useState<ImageBitmap | null>(null);
  const [contact, setContact] = useState<Record<string, ImageBitmap>>({});
  const [renderError, setRenderError] = useState<string | null>(null);
  const [analysis, setAnalysis] = useState<DesignAnalysis | null>(null);
  const [showAnyway, setShowAnyway] = useState(false);
  const [exportState, setExportState] = useState<ExportState>({ kind: "idle" });

  const renderer = useRef<MockupRenderer | null>(null);
  const [mode, setMode] = useState<"worker" | "main" | null>(null);
  useEffect(() => {
    const r = new MockupRenderer();
    renderer.current = r;
    setMode(r.mode);
    return () => {
      r.dispose();
      renderer.current = null;
    };
  }, []);

  const templates = useMemo(() => templatesQ.data ?? [], [templatesQ.data]);
  const brand = brandQ.data;
  const template = chooseTemplate(templates, product, viewSide);
  const profiles = profilesQ.data;
  const profile = template && profiles ? (profiles.find((p) => p.id === template.printProfileId) ?? null) : null;
  const area = profiles ? (profile?.printAreaMm ?? FALLBACK_AREA) : null;
  const offered = useMemo(() => offeredColors(brand, template), [brand, template]);
  const colorId = offered.some((g) => g.id === colorChoice) ? colorChoice : (offered[0]?.id ?? colorChoice);
  const garment: GarmentColor | undefined = offered.find((g) => g.id === colorId) ?? offered[0];
  const projects = projectsQ.data ?? [];
  const projectId = projectChoice || projects[0]?.id || "";
  const hasHoodie = templates.some((x) => x.product === "hoodie");
  const views = [...new Set(templates.filter((x) => x.product === product).map((x) => x.view))];
  const stageList = useMemo(() => backdrops(brand, template), [brand, template]);
  const stage = stageList.find((s) => s.id === stageId) ?? stageList[0]!;
  const background: MockupBackground = stage.background;
  const placement = useMemo(() => ({ widthMm, offsetTopMm, offsetCenterMm }), [widthMm, offsetTopMm, offsetCenterMm]);
  const idle = () => setExportState({ kind: "idle" });

  useEffect(() => {
    if (colorId !== colorChoice && offered.length > 0) setColorChoice(colorId);
  }, [colorId, colorChoice, offered.length]);

  // A new template lets the profile place the motif again.
  const templateId = template?.id ?? "";
  useEffect(() => setPlacementTouched(false), [templateId]);
  useEffect(() => {
    if (placementTouched || !profile) return;
    const p = profilePlacement(profile, analysis?.aspect ?? null);
    setWidthMm(p.widthMm);
    setOffsetTopMm(p.offsetTopMm);
  }, [placementTouched, profile, analysis]);
  const touch = (set: (v: number) => void) => (v: number) => {
    set(v);
    setPlacementTouched(true);
  };

  // ---- rendering ----
  const input = (g: GarmentColor | undefined) => renderInput(template, area, g, design?.url ?? null, placement, background, sizeKey);
  const previewKey = JSON.stringify([templateId, area, colorId, design?.url ?? null, placement, background, sizeKey]);
  const latestInput = useRef(input(garment));
  latestInput.current = input(garment);
  const previewRun = useRef<AbortController | null>(null);
  useEffect(() => {
    const run = () => {
      previewRun.current?.abort();
      const r = renderer.current;
      const i = latestInput.current;
      if (!r || !i) return;
      const controller = new AbortController();
      previewRun.current = controller;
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
          if (!isAborted(e) && !controller.signal.aborted) setRenderError(failureText(e));
        },
      );
    };
    run();
    const timer = setTimeout(run, SETTLE_MS);
    return () => {
      clearTimeout(timer);
      previewRun.current?.abort();
    };
  }, [previewKey, mode]);

  const offeredKey = offered.map((g) => g.id).join("|");
  useEffect(() => {
    if (!contactSheet) return;
    const controller = new AbortController();
    const timer = setTimeout(async () => {
      for (const g of offered) {
        const r = renderer.current;
        const i = input(g);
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
    // The inputs are read through previewKey, which names every one of them.
  }, [contactSheet, previewKey, offeredKey, mode]); // eslint-disable-line react-hooks/exhaustive-deps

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

  // ---- motif ----
  const designSerial = useRef(0);
  const takeHandle = async (handle: FileHandleInfo | undefined) => {
    if (!handle?.url) return;
    let chosen: Design = { handle, url: handle.url, relPath: null };
    if (projectId) {
      try {
        const copy = await imageActions.addToProject(projectId, handle.id);
        chosen = { handle: copy.handle, url: copy.handle.url ?? handle.url, relPath: copy.relPath };
      } catch {
        // Without the copy the picked file still serves, only without a path in the project.
      }
    }
    const serial = ++designSerial.current;
    setDesign(chosen);
    idle();
    setShowAnyway(false);
    setAnalysis(null);
    analyse(chosen.url).then(
      (a) => designSerial.current === serial && setAnalysis(a),
      () => {},
    );
  };
  const pickMotif = async () => {
    try {
      const picked = await imageActions.pick("mockupDesign");
      await takeHandle(picked[0]);
    } catch (e) {
      toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e)).title });
    }
  };
  const takeRef = useRef(takeHandle);
  takeRef.current = takeHandle;
  useOpenFileRequest(pickMotif);
  const handoverSerial = useDroppedFiles((s) => s.serial);
  const seen = useRef<number | null>(null);
  useEffect(() => {
    const first = seen.current === null;
    if (!first && handoverSerial === seen.current) return;
    seen.current = handoverSerial;
    if (first && (handoverSerial === 0 || design)) return;
    void takeRef.current(droppedFilesStore.getState().handles.find((h) => h.url !== null));
  }, [handoverSerial, design]);

  // ---- document ----
  const docKey = JSON.stringify([templateId, colorId, design?.relPath ?? null, placement, background, sizeKey]);
  const firstDoc = useRef(true);
  const docLatest = useRef({ template, projectId, design, colorId, placement, background, sizeKey });
  docLatest.current = { template, projectId, design, colorId, placement, background, sizeKey };
  useEffect(() => {
    if (firstDoc.current) {
      firstDoc.current = false;
      return;
    }
    const timer = setTimeout(() => {
      const l = docLatest.current;
      if (!l.template || !l.projectId || !l.design?.relPath) return;
      const data = {
        templateId: l.template.id,
        colorId: l.colorId,
        design: { relPath: l.design.relPath },
        placement: l.placement,
        background: l.background,
        exportSizePx: OUTPUT_SIZES[l.sizeKey],
      };
      documentActions.write(l.projectId, documentPath(l.design.handle.name), { schemaVersion: 1, module: "mockup", data }).catch(() => {});
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [docKey]);

  // ---- export ----
  const exportColors = exportColorIds.filter((id) => offered.some((g) => g.id === id));
  const runExport = async () => {
    const list = exportColors;
    setExportState({ kind: "running", done: 0, total: list.length });
    const files: FileHandleInfo[] = [];
    try {
      for (const [i, id] of list.entries()) {
        const r = renderer.current;
        const inp = input(offered.find((g) => g.id === id));
        if (!r || !inp || !template) throw new MockupEngineError("invalid-input", "No render input");
        const blob = await r.toBlob(inp, "image/png");
        const saved = await imageActions.save(new Uint8Array(await blob.arrayBuffer()), {
          fileName: exportName(design?.handle.name ?? null, template, id),
          format: "png",
          destination: { kind: "project", projectId, folder: "Mockups" },
        });
        if (saved) files.push(saved);
        setExportState({ kind: "running", done: i + 1, total: list.length });
      }
      setExportState({ kind: "done", files });
      imageActions.savedAll();
    } catch (e) {
      setExportState({ kind: "error", message: failureText(e) });
    }
  };

  // ---- keys and surround ----
  const uiWorld = ui ? resolveWorld(ui) : "paper";
  const tone: SurroundTone = ui?.surround?.[uiWorld] ?? (uiWorld === "paper" ? "light" : "dark");
  const nextSurround = () => {
    const current = ui?.surround ?? { paper: "light", ink: "dark" };
    const next = SURROUNDS[(SURROUNDS.indexOf(tone) + 1) % SURROUNDS.length] ?? "light";
    settingsActions.updateUi({ surround: { ...current, [uiWorld]: next } }).catch(() => invalidate("settings_get"));
  };
  const onStageKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.ctrlKey || e.metaKey || e.altKey || ui?.singleKeyShortcuts === false) return;
    const key = e.key.toLowerCase();
    if (key === "k") {
      e.preventDefault();
      setContactSheet((x) => !x);
    } else if (key === "u") {
      e.preventDefault();
      nextSurround();
    }
  };

  // ---- measurement ----
  const aspect = analysis?.aspect ?? null;
  const lowOn = (g: GarmentColor) => analysis !== null && lowContrastShare(analysis, g.hex) >= 0.5;
  type Row = { id: string; label: string; state: "ok" | "warn" | "open"; text: string };
  const rows: Row[] = [];
  const m = t.measure;
  const openText = design ? m.measuring : m.noMotif;
  if (design && area) {
    const over = widthMm > area.width || offsetTopMm + (aspect ? widthMm / aspect : 0) > area.height;
    rows.push({ id: "width", label: m.width, state: over ? "warn" : "ok", text: over ? m.widthOver : m.widthOk(widthMm.toFixed(0), area.width.toFixed(0)) });
  } else rows.push({ id: "width", label: m.width, state: "open", text: openText });
  if (analysis) {
    const boxed = analysis.transparentShare < 0.01;
    rows.push({ id: "background", label: m.background, state: boxed ? "warn" : "ok", text: boxed ? m.noTransparency : m.transparent });
    const names = offered.filter((g) => (g.id === colorId || exportColors.includes(g.id)) && lowOn(g)).map((g) => g.name);
    rows.push({ id: "contrast", label: m.contrast, state: names.length > 0 ? "warn" : "ok", text: names.length > 0 ? m.contrastLow(names.join(", ")) : m.contrastOk });
  } else {
    rows.push({ id: "background", label: m.background, state: "open", text: openText });
    rows.push({ id: "contrast", label: m.contrast, state: "open", text: openText });
  }
  if (templatesQ.data && !hasHoodie) rows.push({ id: "hoodie", label: m.hoodie, state: "warn", text: t.noHoodieRow });
  const boxed = analysis !== null && analysis.transparentShare < 0.01 && !showAnyway;

  // ---- output ----
  const size = OUTPUT_SIZES[sizeKey];
  const summary: SummaryItem[] = [
    { label: t.target, value: t.images(exportColors.length) },
    { label: "PNG", value: "PNG" },
    { label: t.outputSize, value: t.sizeSummary(size.width, size.height, t.sizes[sizeKey].name) },
  ];
  const outputState: OutputState = (() => {
    if (exportState.kind === "running")
      return { kind: "running", label: t.exporting, progress: exportState.total > 0 ? exportState.done / exportState.total : null };
    if (exportState.kind === "done") {
      const first = exportState.files[0];
      const folder = first ? truncatePath(first.displayPath.replace(/[\\/][^\\/]*$/, ""), 60) : "";
      return {
        kind: "done",
        message: t.saved(exportState.files.length, folder),
        announce: t.announceSaved(exportState.files.length),
        actions: first ? (
          <>
            <Button onClick={() => void imageActions.reveal(first.id).catch(() => {})}>{texts.common.revealInFolder}</Button>
            <Button
              onClick={() => {
                droppedFilesStore.getState().push([first]);
                navigate("/social");
              }}
            >
              {t.toSocial}
            </Button>
          </>
        ) : null,
      };
    }
    if (exportState.kind === "error")
      return { kind: "error", message: t.exportFailed(exportState.message), announce: t.exportFailed(exportState.message), actions: <Button onClick={idle}>{t.exportAgain}</Button> };
    if (!design) return { kind: "blocked", label: t.exportAction, reason: t.needMotif, onJump: () => void pickMotif() };
    if (exportColors.length === 0) return { kind: "blocked", label: t.exportAction, reason: t.needColor, onJump: () => {} };
    if (projectId) return { kind: "ready", label: t.exportAction, onRun: () => void runExport() };
    return { kind: "blocked", label: t.exportAction, reason: t.needProject, onJump: () => navigate("/start?neu=1") };
  })();

  // ---- stage ----
  const canvasLabel = template && garment ? t.canvasLabel(template.title, garment.name, design?.handle.name ?? null) : t.title;
  const stageView = !template ? (
    <EmptyState>{templatesQ.isPending ? t.loading : t.noTemplates}</EmptyState>
  ) : (
    <>
      {renderError && (
        <Notice kind="error" title={renderError} role="alert" testId="mockup-render-error" />
      )}
      {!design && (
        <div className="mockup-hint">
          <span>{t.noMotifHint}</span>
          <Button variant="primary" onClick={() => void pickMotif()}>
            {t.pickMotif}
          </Button>
        </div>
      )}
      {contactSheet ? (
        <ul className="mockup-sheet" data-testid="mockup-sheet">
          {offered.map((g) => (
            <li key={g.id} className="mockup-tile">
              {contact[g.id] ? <BitmapCanvas bitmap={contact[g.id]!} label={t.canvasLabel(template.title, g.name, design?.handle.name ?? null)} /> : <span className="t-meta">{t.rendering}</span>}
              <span className="t-meta">
                {g.name}
                {lowOn(g) && (
                  <span className="mockup-low">
                    <span aria-hidden> ⚠ </span>
                    {t.lowContrast}
                  </span>
                )}
              </span>
            </li>
          ))}
        </ul>
      ) : (
        <div className="mockup-preview">{preview && <BitmapCanvas bitmap={preview} label={canvasLabel} testId="mockup-preview" />}</div>
      )}
    </>
  );

  const stageEl = (
    <div className="mockup-stage" tabIndex={0} role="region" aria-label={t.stageLabel} data-preferred-focus="preview" data-renderer-mode={mode ?? ""} onKeyDown={onStageKey} data-testid="mockup-stage">
      <div className="mockup-tools" role="toolbar" aria-label={t.viewTools}>
        <Button small aria-pressed={contactSheet} onClick={() => setContactSheet((x) => !x)} combo="k">
          {t.contactSheet}
        </Button>
        <Button small onClick={nextSurround} combo="u">
          {t.nextSurround}
        </Button>
      </div>
      {stageView}
    </div>
  );

  // ---- inspector ----
  const inspector = (
    <div className="mockup-inspector">
      <section aria-label={texts.common.labels.measurement} data-testid="mockup-measure">
        <ul className="mockup-rows">
          {rows.map((r) => (
            <li key={r.id} className={r.state}>
              <span className="t-label">{r.label}</span>
              <span>{r.text}</span>
            </li>
          ))}
        </ul>
        <p className="t-meta">{design ? m.noteMotif : m.noteEmpty}</p>
      </section>
      <section aria-label={t.motif}>
        <h3 className="t-label">{t.motif}</h3>
        {design && <p className="t-meta">{design.handle.name}</p>}
        {boxed && design && (
          <Notice
            kind="warn"
            title={t.boxWarning}
            actions={
              <>
                <Button
                  onClick={() => {
                    droppedFilesStore.getState().push([design.handle]);
                    navigate("/freistellen");
                  }}
                >
                  {t.cutout}
                </Button>
                <Button onClick={() => setShowAnyway(true)}>{t.showAnyway}</Button>
              </>
            }
          />
        )}
        <Button onClick={() => void pickMotif()} data-testid="mockup-pick">
          {design ? t.pickOtherMotif : t.pickMotif}
        </Button>
      </section>
      {area && (
        <section aria-label={t.placement}>
          <h3 className="t-label">{t.placement}</h3>
          {profile && profile.widthPresets.length > 0 && (
            <SegmentedControl
              label={t.placement}
              value={profile.widthPresets.find((p) => Math.abs(p.widthMm - widthMm) <= 0.5)?.id ?? ""}
              options={profile.widthPresets.map((p) => ({ value: p.id, label: p.label }))}
              onChange={(id) => {
                const preset = profile.widthPresets.find((p) => p.id === id);
                if (preset) touch(setWidthMm)(preset.widthMm);
              }}
            />
          )}
          <MmField label={t.widthMm} value={widthMm} parse={(x) => parseMm(x, 20, Math.round(area.width + 40))} onValue={touch(setWidthMm)} testId="mockup-width" />
          <MmField label={t.offsetTop} value={offsetTopMm} parse={(x) => parseMm(x, 0, Math.round(area.height))} onValue={touch(setOffsetTopMm)} testId="mockup-top" />
          <MmField label={t.offsetCenter} value={offsetCenterMm} parse={(x) => parseMm(x, -120, 120)} onValue={touch(setOffsetCenterMm)} testId="mockup-center" />
          <p className="t-meta">{t.placementHelp}</p>
          <SelectField label={t.backdrop} value={stage.id} onChange={setStageId} options={stageList.map((s) => ({ value: s.id, label: s.label }))} />
          <SelectField
            label={t.outputSize}
            value={sizeKey}
            onChange={(v) => setSizeKey(v as SizeKey)}
            options={SIZE_KEYS.map((k) => ({ value: k, label: t.sizes[k].option }))}
          />
          {projects.length > 0 && <SelectField label={t.project} value={projectId} onChange={setProjectChoice} options={projects.map((p) => ({ value: p.id, label: p.name }))} />}
        </section>
      )}
      {template && (
        <section aria-label={t.color}>
          <h3 className="t-label">{t.color}</h3>
          {views.length > 1 && (
            <SegmentedControl
              label={t.view}
              value={viewSide}
              options={(["front", "back"] as const).map((v) => ({ value: v, label: t.views[v], disabled: !views.includes(v) }))}
              onChange={setViewSide}
            />
          )}
          <SwatchPicker
            label={t.swatches}
            value={colorId}
            onChange={(id) => {
              setColorChoice(id);
              idle();
            }}
            swatches={offered.map((g) => ({ id: g.id, name: g.name, color: g.hex, checkColor: g.textOnGarment }))}
          />
          {garment && (
            <p className="t-meta">
              {garment.name}
              {garment.providerColorName ? t.providerColor(garment.providerColorName) : ""}
            </p>
          )}
          <fieldset className="mockup-export-colors">
            <legend className="t-label">{t.forExport}</legend>
            {offered.map((g) => (
              <Checkbox
                key={g.id}
                label={g.name}
                checked={exportColorIds.includes(g.id)}
                testId={`mockup-export-${g.id}`}
                onChange={(on) => {
                  setExportColorIds((list) => (on ? [...list.filter((x) => x !== g.id), g.id] : list.filter((x) => x !== g.id)));
                  idle();
                }}
              />
            ))}
          </fieldset>
        </section>
      )}
    </div>
  );

  return (
    <StageLayout
      title={t.title}
      testId="screen-mockup"
      surround={stageSurround(tone, garment?.hex)}
      tools={
        <SegmentedControl
          label={t.product}
          value={product}
          options={[
            { value: "tee", label: t.products.tee },
            { value: "hoodie", label: t.products.hoodie, disabled: !hasHoodie, title: hasHoodie ? undefined : t.noHoodie },
          ]}
          onChange={(p) => {
            setProduct(p);
            idle();
          }}
        />
      }
      preview={stageEl}
      inspector={inspector}
      output={<OutputBar target={t.target} summary={summary} state={outputState} testId="mockup-output" />}
    />
  );
}
