// The social view: a template of the brand kit filled with the user's texts and images, drawn
// with its safe zones and measured, stored as a document of the project and exported as images.
import "./social.css";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createStore } from "zustand/vanilla";
import { useNavigate, useSearchParams } from "react-router";
import { useClearSearchHere } from "../../hooks/useNavigateFromHere";
import { EmptyState, MoreMenu, SegmentedControl, StageLayout } from "../../components";
import { resolveWorld } from "../../store";
import { reelActions, socialSession, toastStore, useCommand, useSettings, useViewActions, type Brand, type SocialTemplate, type SurroundTone } from "../../store";
import { texts } from "../../texts";
import { registerBrandFonts } from "./draw";
import { colorWorlds, DEFAULT_EXPORT, documentOverrides, documentPath, FORMAT_CHOICES, openedDocument, reelFileName, SINGLE_FORMATS, worldOf, type FormatChoice } from "./model";
import { SocialInspector } from "./SocialInspector";
import { SocialOutput } from "./SocialOutput";
import { SocialPanes, SocialTools, TemplateList, type Logos } from "./SocialPane";
import { dispatchSocial, templateOfPath, useSocialView } from "./store";
import { errorText, placeSocialImage, runSocialExport, useImageHandover, useImageUrls } from "./useSocialImages";
import type { SocialLayoutBinding } from "./useSocialLayout";

const t = texts.social;
const CACHE_MS = 60_000;
const FLASH_MS = 2000;

function logoUrlsOf(brand: Brand | undefined): Logos {
  const out: Logos = {};
  for (const logo of brand?.logos ?? []) if (!out[logo.variant]) out[logo.variant] = logo.url;
  return out;
}

// "Gespeichert" for two seconds after each write of the open document.
function useSavedFlash(serial: number): boolean {
  const [shown, setShown] = useState(false);
  const first = useRef(serial);
  useEffect(() => {
    if (serial === first.current) return;
    setShown(true);
    const timer = setTimeout(() => setShown(false), FLASH_MS);
    return () => clearTimeout(timer);
  }, [serial]);
  return shown;
}

export default function Social() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const clearSearch = useClearSearchHere();
  const templatesQ = useCommand("social_templates_list", { staleTime: CACHE_MS });
  const brandQ = useCommand("brand_get", { staleTime: CACHE_MS });
  const projectsQ = useCommand("projects_list", { retry: false });
  const programsQ = useCommand("programs_list", { staleTime: 30_000 });
  const ui = useSettings().data?.ui;
  const view = useSocialView((s) => s);

  const templates = useMemo(() => templatesQ.data ?? [], [templatesQ.data]);
  const brand = brandQ.data;
  const fontsRegistered = brand !== undefined || brandQ.isError;
  useMemo(() => registerBrandFonts(brand), [brand]);
  const logos = useMemo(() => logoUrlsOf(brand), [brand]);
  const worlds = useMemo(() => colorWorlds(brand), [brand]);
  const projects = projectsQ.data ?? [];
  const projectId = view.projectChoice || projects[0]?.id || "";
  const project = projects.find((p) => p.id === projectId) ?? null;

  // A document opened from elsewhere ("?projekt=…&dokument=Social/….social.json") picks its template.
  const askedDocument = params.get("dokument");
  useEffect(() => {
    if (!askedDocument || templatesQ.isPending) return;
    const tpl = templates.find((x) => x.id === templateOfPath(askedDocument));
    const asked = params.get("projekt");
    if (asked) dispatchSocial({ type: "project", projectId: asked });
    if (tpl) {
      dispatchSocial({ type: "format", format: (SINGLE_FORMATS as string[]).includes(tpl.format) ? (tpl.format as FormatChoice) : "all" });
      dispatchSocial({ type: "template", template: tpl });
    }
    clearSearch();
  }, [askedDocument, templates, templatesQ.isPending, params, clearSearch]);

  const byId = (id: string | undefined) => (id ? templates.find((x) => x.id === id) : undefined);
  const { format, chosen } = view;
  const shown = (format === "all" ? SINGLE_FORMATS.map((f) => byId(chosen[f])) : [byId(chosen[format])]).filter((x): x is SocialTemplate => x !== undefined);
  const primary = shown[0] ?? null;
  const listed = useMemo(() => (format === "all" ? templates : templates.filter((x) => x.format === format)), [format, templates]);

  // ---- document ----
  const relPath = primary ? documentPath(primary.id) : "";
  useEffect(() => {
    if (relPath) socialSession.open(projectId, relPath);
  }, [projectId, relPath]);
  useEffect(() => () => void socialSession.flush(), []);
  const session = socialSession.use((s) => s);
  const isOpen = session.projectId === projectId && session.relPath === relPath;
  const stored = isOpen ? session.data : null;
  const doc = useMemo(() => (primary ? openedDocument(primary, stored) : null), [primary, stored]);
  const world = doc ? worldOf(doc.colorOverrides, worlds) : null;
  const saved = useSavedFlash(session.savedSerial);
  const edit = (change: (d: NonNullable<typeof doc>) => NonNullable<typeof doc>) => {
    if (!primary) return;
    const s = socialSession.store.getState();
    socialSession.edit(change(openedDocument(primary, s.projectId === projectId && s.relPath === relPath ? s.data : null)));
    dispatchSocial({ type: "idle" });
  };
  const exportFormatOf = (tpl: SocialTemplate) => (tpl.id === primary?.id && doc ? doc.exportFormat : (view.exportFormats[tpl.id] ?? DEFAULT_EXPORT[tpl.format]));

  // ---- images ----
  useImageUrls(projectId, doc);
  const placeImage = (slot: string, handed?: Parameters<typeof placeSocialImage>[2]) =>
    void placeSocialImage(projectId, slot, handed, (change) => {
      // An image placed for a document no longer open is not put into the next one.
      const s = socialSession.store.getState();
      if (s.projectId === projectId && s.relPath === relPath) edit(change);
    });
  useImageHandover(primary, placeImage);

  // ---- panes ----
  // The panes' layouts live beside the view: a layout arriving renders the inspector's measurement
  // again, not the whole view.
  const [layouts] = useState(() => createStore<Record<string, SocialLayoutBinding>>()(() => ({})));
  const onLayout = useCallback((id: string, binding: SocialLayoutBinding) => layouts.setState((m) => (m[id] === binding ? m : { [id]: binding })), [layouts]);

  const runExport = () => {
    const generation = session.generation;
    void runSocialExport(shown, layouts.getState(), exportFormatOf, project?.name, projectId, () => socialSession.store.getState().generation === generation);
  };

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
  // The keys and their help stand in the action table; the view says what they do here.
  const anyGrid = shown.some((x) => x.gridCrop !== null);
  const [stageEl, setStageEl] = useState<HTMLDivElement | null>(null);
  useViewActions(stageEl, {
    safeZones: () => dispatchSocial({ type: "toggleZones" }),
    ...(anyGrid ? { grid: () => dispatchSocial({ type: "toggleGrid" }) } : {}),
  });

  const uiWorld = ui ? resolveWorld(ui) : "paper";
  const tone: SurroundTone = ui?.surround?.[uiWorld] ?? (uiWorld === "paper" ? "light" : "dark");
  const surround = tone === "light" ? "hell" : tone === "mid" ? "mittel" : "dunkel";
  const chooseTemplate = useCallback((tpl: SocialTemplate) => dispatchSocial({ type: "template", template: tpl }), []);
  const templateList = (large: boolean) => (
    <TemplateList templates={listed} chosen={chosen} logos={logos} fontsRegistered={fontsRegistered} large={large} onChoose={chooseTemplate} />
  );

  const stage = (
    <div ref={setStageEl} className="social-stage" tabIndex={0} role="region" aria-label={t.stageLabel} data-preferred-focus="preview" data-testid="social-stage">
      <SocialTools showZones={view.showZones} showGrid={view.showGrid} anyGrid={anyGrid} />
      {primary && doc ? (
        <SocialPanes
          shown={shown}
          primaryId={primary.id}
          doc={doc}
          worlds={worlds}
          all={format === "all"}
          assetUrls={view.assetUrls}
          logos={logos}
          fontsRegistered={fontsRegistered}
          showZones={view.showZones}
          showGrid={view.showGrid}
          onLayout={onLayout}
        />
      ) : primary ? (
        <div className={`social-panes${format === "all" ? " all" : ""}`} />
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
            onChange={(f) => dispatchSocial({ type: "format", format: f })}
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
      inspector={
        <SocialInspector
          primary={primary}
          doc={doc}
          layouts={layouts}
          saved={saved}
          assetUrls={view.assetUrls}
          projects={projects}
          projectId={projectId}
          worlds={worlds}
          world={world}
          onEdit={edit}
          onPickImage={(slot) => placeImage(slot)}
          onProject={(id) => dispatchSocial({ type: "project", projectId: id })}
          onWorld={(w) => primary && edit((d) => ({ ...d, colorOverrides: documentOverrides(primary, w) }))}
        />
      }
      output={
        <SocialOutput
          shown={shown}
          formatOf={exportFormatOf}
          exportState={view.exportState}
          all={format === "all"}
          hasProject={projectId !== ""}
          onRun={runExport}
          onIdle={() => dispatchSocial({ type: "idle" })}
          onNeedProject={() => navigate("/start?neu=1")}
        />
      }
    />
  );
}
