// The first-start assistant under "/erststart": a splash, six steps and a summary. Its session lives
// in the assistant's state machine (model.ts, session.ts); this frame only shows the current step.
import "./onboarding.css";
import { useEffect, useRef, type ReactNode } from "react";
import { Button, FitText } from "../../components";
import { buildReportChecks, summarizeChecks } from "../../model/printRules";
import { droppedFilesStore, useCommand, useMainAction, usePrograms, type ProgramView } from "../../store";
import { texts } from "../../texts";
import { sumDownloadSizes } from "../../texts/format";
import { previewsReady } from "./batch";
import { useRootChoice } from "./ChooseRoot";
import { batchOutcome, SUMMARY } from "./model";
import { ScheduleView } from "./ScheduleView";
import { useAssistant } from "./session";
import { Splash } from "./Splash";
import { DownloadsStep, FolderStep, ProbeStep, ProgramsStep, ReviewStep, SetupStep } from "./Steps";
import { Summary } from "./Summary";

const t = texts.onboarding;

export default function Onboarding() {
  const session = useAssistant();
  const { step, selected, batch, started, settledAt } = session.state;
  const { goTo } = session;
  const programs = usePrograms();
  const library = useCommand("library_status");
  const appInfo = useCommand("app_info");
  const root = useRootChoice();

  useEffect(() => {
    document.title = step === SUMMARY ? t.readyTitle : t.windowTitle;
  }, [step]);

  const list: ProgramView[] = programs.data?.programs ?? [];
  // Only what the program list knows can be installed; a saved id it lacks counts as not chosen.
  const chosen = list.filter((p) => selected.includes(p.id));
  const selectedSizes = chosen.map((p) => p.latest?.downloadSize ?? null);
  const total = chosen.length === 0 ? "none" : sumDownloadSizes(selectedSizes);
  const folder = library.data?.root ?? null;

  // The review builds its batch on entry, and anew when the choice changed before any install.
  const chosenKey = chosen.map((p) => p.id).join(" ");
  const review = session.review;
  const reviewRef = useRef(review);
  reviewRef.current = review;
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;
  useEffect(() => {
    if (step === 3) reviewRef.current(chosenRef.current.map((p) => ({ id: p.id, name: p.name })));
  }, [step, chosenKey]);

  // Step 6: the first sample through the print check.
  const samples = useCommand("samples_list", { enabled: step === 6 });
  const profiles = useCommand("print_profiles_list", { staleTime: 60_000, enabled: step === 6 });
  const sample = samples.data?.samples[0] ?? null;
  const profile = profiles.data?.[0];
  const analysis = useCommand(
    "printcheck_analyze",
    { req: { handleId: sample?.handle.id ?? "", profileId: profile?.id ?? "", garmentColorId: "schwarz" } },
    { enabled: step === 6 && sample !== null && profile !== undefined, retry: false },
  );
  const summary = analysis.data && profile ? summarizeChecks(buildReportChecks(analysis.data, profile)) : null;

  // ---- the primary action of each step ----
  const primary: { label: string; run: (() => void) | null } = (() => {
    switch (step) {
      case 1:
        return { label: texts.common.next, run: () => goTo(2) };
      case 2:
        return { label: texts.common.next, run: () => goTo(3) };
      case 3:
        if (chosen.length === 0) return { label: texts.common.next, run: () => goTo(6) };
        return { label: t.step3.start, run: previewsReady(batch) && !started ? session.startAll : null };
      case 4:
        return { label: batchOutcome(batch) ? texts.common.next : t.step4.goOn, run: () => goTo(5) };
      case 5:
        return { label: texts.common.next, run: () => goTo(6) };
      case 6:
        return { label: texts.common.next, run: () => goTo(SUMMARY) };
      default:
        return { label: "", run: null };
    }
  })();
  useMainAction(primary.run);

  if (step === null) return <div className="onboarding-loading" />;
  if (step === 0)
    return (
      <>
        <Splash version={appInfo.data?.appVersion ?? null} onStart={() => goTo(1)} onLater={session.later} />
        {root.dialog}
      </>
    );
  if (step === SUMMARY) return <Summary batch={batch} folder={folder} onDone={() => session.finish("/start")} />;

  const steps: Record<number, { title: string; help: string | null; body: ReactNode }> = {
    1: { title: t.step1.title, help: t.step1.help, body: <ProgramsStep list={list} session={session} total={total} /> },
    2: {
      title: t.step2.title,
      help: t.step2.help,
      body: <FolderStep folder={folder} library={library.data} busy={root.busy} choose={() => void root.start()} skip={() => goTo(3)} />,
    },
    3: { title: t.step3.title, help: null, body: <ReviewStep session={session} nothingChosen={chosen.length === 0} /> },
    4: { title: t.step4.title, help: t.step4.help, body: <DownloadsStep batch={batch} /> },
    5: {
      title: t.step5.title,
      help: t.step5.help,
      body: <SetupStep batch={batch} toProgram={(id) => session.leaveFor(5, `/programme/${id}?tab=einrichtung`)} />,
    },
    6: { title: t.step6.title, help: t.step6.help, body: <ProbeStep imageUrl={sample?.handle.url ?? null} summary={summary} /> },
  };
  const shown = steps[step] ?? steps[6]!;

  return (
    <div className="onboarding" data-testid="screen-onboarding">
      <header className="ob-head">
        <FitText text={t.brand} size={20} min={12} max={22} />
        <ScheduleView step={step} selectedSizes={selectedSizes} batch={batch} settledAt={settledAt} />
        <Button onClick={session.later} data-testid="ob-later">
          {t.later}
        </Button>
      </header>
      <main className="ob-main" aria-label={t.stepOf(step)} id="main" tabIndex={-1}>
        <h1 className="t-title">{shown.title}</h1>
        {shown.help && <p className="t-meta">{shown.help}</p>}
        {shown.body}
      </main>
      <footer className="ob-foot">
        <span className="t-meta">{t.stepOf(step)}</span>
        {(step === 2 || step === 3) && <Button onClick={() => goTo(step - 1)}>{texts.common.back}</Button>}
        {step === 6 && (
          <>
            <Button
              onClick={() => {
                if (sample) droppedFilesStore.getState().push([sample.handle]);
                session.finish("/druck");
              }}
              data-testid="ob-open-print"
            >
              {t.step6.openPrint}
            </Button>
            <Button onClick={() => goTo(SUMMARY)} data-testid="ob-skip-probe">
              {t.step6.skip}
            </Button>
          </>
        )}
        <Button variant="primary" combo="mod+Enter" disabled={primary.run === null} meaning={`${step}:${primary.label}`} onClick={() => primary.run?.()} data-testid="ob-next">
          {primary.label}
        </Button>
      </footer>
      {root.dialog}
    </div>
  );
}
