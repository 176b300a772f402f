// The automatic setup after an install, also used by the onboarding. It never fails the install:
// any failure turns into a setup that needs the user.
import { fetchCommand, setupActions, watchJob } from "../../store";

export interface SetupAfterInstall {
  count: number;
  needsYou: boolean;
}

export async function applySetupAfterInstall(programId: string, installationId: string): Promise<SetupAfterInstall> {
  try {
    const list = await fetchCommand("programs_list");
    const pack = list.programs.find((p) => p.id === programId)?.setup ?? null;
    const scope = pack?.scopes.find((s) => s.installationIds.includes(installationId)) ?? null;
    if (!pack || !scope) return { count: 0, needsYou: false };
    const plan = await setupActions.preview({ packId: pack.packId, scopeId: scope.scopeId });
    if (plan.conflicts.length > 0) return { count: 0, needsYou: true };
    const components = plan.components.filter((c) => c.defaultSelected).map((c) => c.id);
    const record = await setupActions.apply({ planId: plan.planId, components, resolutions: {} }, (event) => {
      if (event.type === "started") watchJob(event.jobId, 5000);
    });
    return { count: record.components.length, needsYou: false };
  } catch {
    return { count: 0, needsYou: true };
  }
}
