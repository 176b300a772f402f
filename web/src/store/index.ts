// State and actions of the page. Views and components reach the core only through here.
export type * from "../bridge/records.generated";
export type { CommandName } from "../bridge";
export * from "./actions";
export { cutoutActions } from "./cutoutActions";
export * from "./events";
export * from "./handedOverFiles";
export * from "./queries";
export * from "./settings";
export * from "./stores";
export * from "../hooks/useMainAction";
export { onboardingActions } from "./onboardingActions";
export { rootActions } from "./rootActions";
export { zoom } from "./zoom";
export * from "./programs";
export * from "./social";
export * from "./documentSession";
export * from "./viewActions";
