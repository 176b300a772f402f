// The mockup view: the motif printed on a garment photo of a template, in every colour the user
// exports, measured against the print area and the garment colours, and stored in the project.
import "./mockup.css";
import { useCallback, useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { focusPreviewWhenShown, SegmentedControl, StageLayout } from "../../components";
import { useViewport } from "../../hooks/useViewport";
import { describeError, normalizeError } from "../../model/errors";
import { imageActions, invalidate, resolveWorld, settingsActions, toastStore, useCommand, useOpenFileRequest, useSettings, type FileHandleInfo, type GarmentColor, type MockupTemplate, type SurroundTone, useViewActions } from "../../store";
import { texts } from "../../texts";
import { backdrops, chooseTemplate, documentPath, FALLBACK_AREA, lowContrastShare, offeredColors, profilePlacement, renderInput, stageSurround } from "./model";
import { MockupInspector, measureRows } from "./MockupInspector";
import { MockupOutput, runMockupExport } from "./MockupOutput";
import { MockupStage } from "./MockupStage";
import { dispatchMockup, mockupDocument, mockupViewStore, useMockupView, type Design } from "./store";
import { analyseDesign, useHandedOverMotif, useMockupDocument } from "./useMockupDocument";
import { useMockupPreview } from "./useMockupPreview";

const t = texts.mockup;
const CACHE_MS = 60_000;
const SURROUNDS: SurroundTone[] = ["light", "mid", "dark"];

// Picks answered out of order: only the latest pick becomes the motif.
let lastPick = 0;

async function takeMotif(handle: FileHandleInfo | undefined, projectId: string): Promise<void> {
  if (!handle?.url) return;
  const serial = ++lastPick;
  let chosen: Design = { handle, url: handle.url, relPath: null };
  if (projectId) {
    try {
      const copy = await imageActions.addToProject(projectId, handle.id);
      chosen = { handle: copy.handle, url: copy.handle.url ?? handle.url, relPath: copy.relPath };
    } catch {
      // Without the copy the picked file still serves, only without a path in the project.
    }
  }
  if (serial === lastPick) dispatchMockup({ type: "design", design: chosen });
}

export default function Mockup() {
  const navigate = useNavigate();
  const templatesQ = useCommand("mockup_templates_list", { staleTime: CACHE_MS });
  const brandQ = useCommand("brand_get", { staleTime: CACHE_MS });
  const profilesQ = useCommand("print_profiles_list", { staleTime: CACHE_MS });
  const projectsQ = useCommand("projects_list", { retry: false });
  const ui = useSettings().data?.ui;
  const view = useMockupView((s) => s);
  const { product, viewSide, design, placement, sizeKey, contactSheet } = view;

  const templates = useMemo(() => templatesQ.data ?? [], [templatesQ.data]);
  const brand = brandQ.data;
  const template = chooseTemplate(templates, product, viewSide);
  const profiles = profilesQ.data;
  const profile = template && profiles ? (profiles.find((p) => p.id === template.printProfileId) ?? null) : null;
  const area = profiles ? (profile?.printAreaMm ?? FALLBACK_AREA) : null;
  const offered = useMemo(() => offeredColors(brand, template), [brand, template]);
  const colorId = offered.some((g) => g.id === view.colorChoice) ? view.colorChoice : (offered[0]?.id ?? view.colorChoice);
  const garment: GarmentColor | undefined = offered.find((g) => g.id === colorId) ?? offered[0];
  const projects = projectsQ.data ?? [];
  const projectId = view.projectChoice || projects[0]?.id || "";
  const hasHoodie = templates.some((x) => x.product === "hoodie");
  const views = [...new Set(templates.filter((x) => x.product === product).map((x) => x.view))];
  const stageList = useMemo(() => backdrops(brand, template), [brand, template]);
  const stage = stageList.find((s) => s.id === view.stageId) ?? stageList[0]!;
  const background = stage.background;

  useEffect(() => {
    if (colorId !== view.colorChoice && offered.length > 0) dispatchMockup({ type: "color", colorId });
  }, [colorId, view.colorChoice, offered.length]);

  // A new template lets the profile place the motif again.
  const templateId = template?.id ?? "";
  useEffect(() => dispatchMockup({ type: "template", templateId }), [templateId]);
  useEffect(() => {
    if (!profile) return;
    dispatchMockup({ type: "profilePlacement", ...profilePlacement(profile, view.analysis?.aspect ?? null) });
  }, [view.placementTouched, profile, view.analysis]);
  useEffect(() => {
    if (design && !view.analysis) analyseDesign(design.url, view.designGeneration);
  }, [view.designGeneration]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- rendering ----
  const input = (g: GarmentColor | undefined) => renderInput(template, area, g, design?.url ?? null, placement, background, sizeKey);
  const previewKey = JSON.stringify([templateId, area, colorId, design?.url ?? null, placement, background, sizeKey]);
  const preview = useMockupPreview(input, garment, offered, contactSheet, previewKey);
  const viewport = useViewport(preview.preview ?? { width: 0, height: 0 }, { margin: 8 });

  // ---- motif and document ----
  const pickMotif = async () => {
    try {
      const picked = await imageActions.pick("mockupDesign");
      await takeMotif(picked[0], projectId);
      if (picked[0]) focusPreviewWhenShown();
    } catch (e) {
      toastStore.getState().push({ kind: "error", text: describeError(normalizeError(e)).title });
    }
  };
  useOpenFileRequest(pickMotif);
  useHandedOverMotif((handle) => void takeMotif(handle, projectId), design !== null);
  // A stored backdrop is one of the brand's colours: matched before the brand has come, it would
  // fall back to none and be written back so.
  const stagesOf = useCallback((tpl: MockupTemplate) => backdrops(brand, tpl), [brand]);
  const stagesKnown = !brandQ.isPending;
  useMockupDocument(mockupDocument(view, template, colorId, background), design ? documentPath(design.handle.name) : "", projectId, templates, stagesKnown ? stagesOf : null);

  // ---- keys and surround ----
  const uiWorld = ui ? resolveWorld(ui) : "paper";
  const tone: SurroundTone = ui?.surround?.[uiWorld] ?? (uiWorld === "paper" ? "light" : "dark");
  const nextSurround = () => {
    const current = ui?.surround ?? { paper: "light", ink: "dark" };
    const next = SURROUNDS[(SURROUNDS.indexOf(tone) + 1) % SURROUNDS.length] ?? "light";
    settingsActions.updateUi({ surround: { ...current, [uiWorld]: next } }).catch(() => invalidate("settings_get"));
  };
  // The keys and their help stand in the action table; the view says what they do here.
  const [stageEl, setStageEl] = useState<HTMLDivElement | null>(null);
  useViewActions(stageEl, { contactSheet: () => dispatchMockup({ type: "toggleContact" }), surround: nextSurround });

  // ---- measurement and export ----
  const exportColors = view.exportColorIds.filter((id) => offered.some((g) => g.id === id));
  const lowOn = (g: GarmentColor) => view.analysis !== null && lowContrastShare(view.analysis, g.hex) >= 0.5;
  const lowNames = offered.filter((g) => (g.id === colorId || exportColors.includes(g.id)) && lowOn(g)).map((g) => g.name);
  const rows = measureRows(view, view.analysis, area, lowNames, templatesQ.data !== undefined && !hasHoodie);
  const runExport = () => {
    const s = mockupViewStore.getState();
    void runMockupExport(exportColors, preview.renderer, input, offered, template, s.design?.handle.name ?? null, projectId);
  };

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
          onChange={(p) => dispatchMockup({ type: "product", product: p })}
        />
      }
      preview={
        <MockupStage
          template={template}
          templatesPending={templatesQ.isPending}
          garment={garment}
          offered={offered}
          designName={design?.handle.name ?? null}
          contactSheet={contactSheet}
          preview={preview}
          viewport={viewport}
          lowOn={lowOn}
          onPick={() => void pickMotif()}
          onNextSurround={nextSurround}
          stageRef={setStageEl}
        />
      }
      inspector={
        <MockupInspector
          view={view}
          rows={rows}
          template={template}
          profile={profile}
          area={area}
          stageList={stageList}
          stageId={stage.id}
          projects={projects}
          projectId={projectId}
          views={views}
          offered={offered}
          colorId={colorId}
          garment={garment}
          onPick={() => void pickMotif()}
        />
      }
      output={
        <MockupOutput
          exportState={view.exportState}
          colorCount={exportColors.length}
          sizeKey={sizeKey}
          hasDesign={design !== null}
          hasProject={projectId !== ""}
          onRun={runExport}
          onPick={() => void pickMotif()}
        />
      }
    />
  );
}
