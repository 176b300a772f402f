// The assistant's session for the view: the state machine of the model, fed by the saved progress,
// the previews and the installs, and the actions the steps call. Every change of step is saved.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useReducer, useRef } from "react";
import { useNavigate } from "react-router";
import { normalizeError } from "../../model/errors";
import { commandQueryKey, installActions, onboardingActions, useSettings, watchJob, type OnboardingPatch, type Settings } from "../../store";
import { nowIso } from "../../texts/format";
import { applySetupAfterInstall } from "../install/applySetup";
import type { BatchAction } from "./batch";
import { assistantReducer, INITIAL_ASSISTANT, needsFill, type AssistantState } from "./model";

const INSTALL_WATCH_MS = 600_000;

export interface AssistantSession {
  state: AssistantState;
  goTo: (step: number) => void;
  select: (programId: string, on: boolean) => void;
  setApplySetup: (on: boolean) => void;
  toggleDetails: (programId: string) => void;
  // Builds the batch for the chosen programs, when it must be, and asks for their previews.
  review: (programs: readonly { id: string; name: string }[]) => void;
  startAll: () => void;
  later: () => void;
  finish: (route: string) => void;
  // Saves the step and goes to a route while the assistant stays unfinished.
  leaveFor: (step: number, route: string) => void;
}

export function useAssistant(): AssistantSession {
  const navigate = useNavigate();
  const cache = useQueryClient();
  const settings = useSettings();
  const [state, dispatch] = useReducer(assistantReducer, INITIAL_ASSISTANT);
  const latest = useRef(state);
  latest.current = state;

  const saved = settings.data?.onboarding;
  useEffect(() => {
    if (saved) dispatch({ type: "loaded", saved });
  }, [saved]);

  const save = useCallback(
    (patch: OnboardingPatch) =>
      onboardingActions.save(patch).then((s: Settings) => {
        cache.setQueryData(commandQueryKey("settings_get"), s);
      }),
    [cache],
  );
  const progress = (step: number, status: "inProgress" | "done" = "inProgress"): OnboardingPatch => {
    const s = latest.current;
    return { status, step: Math.min(step, 6), selectedPrograms: s.selected, applySetup: s.applySetup };
  };
  const leave = async (patch: OnboardingPatch, route: string, replace: boolean) => {
    await save(patch).catch(() => {});
    await cache.invalidateQueries({ queryKey: ["settings_get"] });
    void navigate(route, { replace });
  };

  const goTo = (step: number) => {
    dispatch({ type: "goTo", step });
    // A failed save is ignored: the next step change saves again.
    save(progress(step)).catch(() => {});
  };

  const review = (programs: readonly { id: string; name: string }[]) => {
    const s = latest.current;
    if (!needsFill(s, programs.map((p) => p.id))) return;
    const generation = s.generation + 1;
    dispatch({ type: "fill", generation, programs });
    for (const p of programs)
      installActions
        .preview({ programId: p.id })
        .then((plan) => dispatch({ type: "batch", generation, at: Date.now(), action: { type: "plan", programId: p.id, plan } }))
        .catch((e: unknown) => dispatch({ type: "batch", generation, at: Date.now(), action: { type: "planFailed", programId: p.id, error: normalizeError(e) } }));
  };

  const startAll = () => {
    const s = latest.current;
    if (s.started) return;
    const { generation, applySetup } = s;
    const send = (action: BatchAction) => dispatch({ type: "batch", generation, at: Date.now(), action });
    dispatch({ type: "startAll", at: Date.now() });
    for (const item of s.batch) {
      const plan = item.plan;
      if (item.state !== "pending" || !plan) continue;
      const programId = item.programId;
      const consent = { planId: plan.planId, sha256: plan.artifact.sha256, licenseSpdx: plan.license.spdx, targetDir: plan.target.dir, acceptedAt: nowIso() };
      installActions
        .start({ planId: plan.planId, consent }, (event) => {
          if (event.type === "started") watchJob(event.jobId, INSTALL_WATCH_MS);
          send({ type: "event", programId, event });
        })
        .then(async (installation) => {
          send({ type: "installed", programId, installation });
          if (!applySetup) return;
          send({ type: "setupStarted", programId });
          const r = await applySetupAfterInstall(programId, installation.id);
          send({ type: "setupEnded", programId, count: r.count, needsYou: r.needsYou });
        })
        .catch((e: unknown) => send({ type: "installFailed", programId, error: normalizeError(e) }));
    }
    goTo(4);
  };

  return {
    state,
    goTo,
    select: (programId, on) => dispatch({ type: "select", programId, on }),
    setApplySetup: (on) => dispatch({ type: "applySetup", on }),
    toggleDetails: (programId) => dispatch({ type: "toggleDetails", programId }),
    review,
    startAll,
    later: () => void leave(progress(latest.current.step ?? 0), "/start", true),
    finish: (route) => void leave(progress(6, "done"), route, true),
    leaveFor: (step, route) => void leave(progress(step), route, false),
  };
}
