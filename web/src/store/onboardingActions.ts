// The first-start assistant: its progress lives in the settings, so that the start page can offer
// to resume.
import { call, type OnboardingPatch } from "../bridge";

export const onboardingActions = {
  save(patch: OnboardingPatch) {
    return call("settings_update", { req: { onboarding: patch } });
  },
  samplesList() {
    return call("samples_list");
  },
};
