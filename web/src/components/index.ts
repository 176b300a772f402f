export * from "./Button";
export * from "./Dialog";
export * from "./FitText";
export { fitText } from "../model/fitText";
export * from "./forms";
export * from "./keys";
export * from "./layout";
export * from "./pictograms";
export * from "./status";
