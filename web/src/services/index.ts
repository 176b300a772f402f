export * from "./commands";
export * from "./constants";
export * from "./errors";
export * from "./events";
export * from "./queries";
export * from "./stores";
export type * from "./types";
