// State and actions of the page. Views and components reach the core only through here.
export type * from "../bridge/records.generated";
export type { CommandName } from "../bridge";
export * from "./actions";
export { cutoutActions } from "./cutoutActions";
export * from "./events";
export * from "./queries";
export * from "./settings";
export * from "./stores";
export type { PendingCommand } from "./pending";
export { rootActions } from "./rootActions";
export { zoom } from "./zoom";
export type * from "./pendingRecords";
export type { PendingCommandTypes } from "./pending";
export * from "./programs";
export * from "./social";
