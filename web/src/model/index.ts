// Pure code of the page: no React, no bridge, no stores.
export * from "./actions";
export * from "./constants";
export * from "./errors";
export * from "./fitText";
export * from "./jobs";
export * from "./keys";
export * from "./settingsPatch";
export * from "./viewActions";
export * from "./slugify";
export * from "./zoom";
