export { texts } from "./texts";
export type { Texts } from "./texts";
export * from "./format";
export * from "./keys";
export * from "./plural";
