// The page's one road to the core. Only the store layer imports it; views and components reach
// the core through the store's hooks and actions.
export { call, Channel, invokeExportSaveImage, makeChannel, rethrowAsync, setRethrowAsync } from "./call";
export type { ArgsOf, CallArgs, ProgressOf, QueryCommand, RequestOf, ResultOf } from "./call";
export { COMMAND_NAMES } from "./commands.generated";
export type { CommandName, CommandTypes } from "./commands.generated";
export { listen } from "./listen";
export type * from "./records.generated";
