// The page's libraries and their licences, read at build time from the package files of the
// dependencies, so the list in the settings names exactly what the page ships.
import { readFileSync } from "node:fs";
import type { Plugin } from "vite";

const ID = "virtual:page-licenses";
// The fonts are listed under their own heading with their licence texts.
const LISTED_ELSEWHERE = /^@fontsource/;

export function pageLicenses(): Array<[string, string]> {
  const own = JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8")) as { dependencies: Record<string, string> };
  return Object.keys(own.dependencies)
    .filter((name) => !LISTED_ELSEWHERE.test(name))
    .map((name) => {
      // Read by path: not every package exports its package file.
      const pkg = JSON.parse(readFileSync(new URL(`../node_modules/${name}/package.json`, import.meta.url), "utf8")) as { license?: string };
      return [name, pkg.license ?? "—"];
    });
}

export function licensesPlugin(): Plugin {
  return {
    name: "plovan-page-licenses",
    resolveId: (id) => (id === ID ? `\0${ID}` : null),
    load: (id) => (id === `\0${ID}` ? `export default ${JSON.stringify(pageLicenses())};` : null),
  };
}
