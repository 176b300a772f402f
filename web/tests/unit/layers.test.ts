// The page's layers, read from the folders and the imports: views and components never reach the
// bridge, the pure model reaches nothing with state, and the bridge knows nothing above it.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "../../src");

// Every top folder of src is one of these layers, with what it must not import; a folder that is
// none of them is refused, so a new place for code is classified before it holds any. A type-only
// import of the generated records is no dependency on the bridge's code.
const LAYERS: Record<string, string[]> = {
  bridge: ["store", "views", "components", "shell", "hooks"],
  model: ["bridge", "store", "views", "components", "shell", "hooks"],
  texts: ["bridge", "store", "views", "components", "shell", "hooks", "model"],
  theme: ["bridge", "store", "views", "components", "shell", "hooks", "model", "texts"],
  store: ["views", "components", "shell"],
  hooks: ["bridge", "store", "views", "shell"],
  components: ["bridge", "store", "views", "shell"],
  views: ["bridge"],
  shell: ["bridge"],
};

// The top folders of a source tree that belong to no layer.
export function unclassifiedFolders(root: string): string[] {
  return readdirSync(root)
    .filter((name) => statSync(join(root, name)).isDirectory() && !(name in LAYERS))
    .sort();
}

export interface SourceFile {
  path: string; // relative to src, with "/"
  text: string;
}

const IMPORT = /(?:^|\n)\s*(import|export)\s+(type\s+)?(?:[^'"]*?\sfrom\s+)?["']([^"']+)["']/g;

export function layerViolations(files: readonly SourceFile[]): string[] {
  const found: string[] = [];
  for (const file of files) {
    const parts = file.path.split("/");
    const layer = parts[0] ?? "";
    if (parts.length > 1 && !(layer in LAYERS)) {
      found.push(`${file.path}: folder "${layer}" belongs to no layer`);
      continue;
    }
    const forbidden = LAYERS[layer] ?? [];
    for (const m of file.text.matchAll(IMPORT)) {
      const typeOnly = m[2] !== undefined;
      const specifier = m[3] ?? "";
      if (!specifier.startsWith(".")) {
        if (layer === "model" && /^react(-dom)?(\/|$)/.test(specifier)) found.push(`${file.path} -> ${specifier}`);
        continue;
      }
      const target = join(dirname(file.path), specifier).split("\\").join("/");
      const top = target.split("/")[0] ?? "";
      if (!forbidden.includes(top)) continue;
      if (typeOnly && top === "bridge" && target.startsWith("bridge/records.generated")) continue;
      found.push(`${file.path} -> ${target}`);
    }
  }
  return found;
}

function sources(dir: string): SourceFile[] {
  const out: SourceFile[] = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) out.push(...sources(full));
    else if (/\.(ts|tsx)$/.test(name)) out.push({ path: relative(SRC, full).split("\\").join("/"), text: readFileSync(full, "utf8") });
  }
  return out;
}

describe("page layers", () => {
  it("hold for every file of the page", () => {
    expect(layerViolations(sources(SRC))).toEqual([]);
  });

  it("classify every top folder of the page", () => {
    expect(unclassifiedFolders(SRC)).toEqual([]);
  });

  it("refuse a planted folder that is no layer, and its files", () => {
    const root = mkdtempSync(join(tmpdir(), "layers-"));
    try {
      for (const name of ["views", "store", "widgets"]) mkdirSync(join(root, name));
      writeFileSync(join(root, "main.tsx"), "");
      expect(unclassifiedFolders(root)).toEqual(["widgets"]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
    expect(layerViolations([{ path: "widgets/Thing.tsx", text: 'import { texts } from "../texts";' }])).toHaveLength(1);
  });

  it.each<[string, SourceFile, boolean]>([
    ["a view importing the bridge", { path: "views/library/Library.tsx", text: 'import { call } from "../../bridge";' }, true],
    ["a view importing another view", { path: "views/start/Start.tsx", text: 'import { useProgramRows } from "../programs/Board";' }, false],
    ["the texts importing the store", { path: "texts/format.ts", text: 'import { zoom } from "../store";' }, true],
    ["the page's entry importing the shell", { path: "main.tsx", text: 'import { App } from "./shell/App";' }, false],
    ["a view importing a bridge file", { path: "views/x.ts", text: 'import { listen } from "../bridge/listen";' }, true],
    ["a component re-exporting the bridge", { path: "components/a.ts", text: 'export * from "../bridge";' }, true],
    ["a view importing the store", { path: "views/library/Library.tsx", text: 'import { useCommand } from "../../store";' }, false],
    ["the model importing record types", { path: "model/errors.ts", text: 'import type { AppError } from "../bridge/records.generated";' }, false],
    ["the model importing the bridge's code", { path: "model/errors.ts", text: 'import { call } from "../bridge";' }, true],
    ["the model importing React", { path: "model/x.ts", text: 'import { useState } from "react";' }, true],
    ["the bridge importing the store", { path: "bridge/call.ts", text: 'import { invalidate } from "../store";' }, true],
  ])("refuses %s: %s", (_what, file, refused) => {
    expect(layerViolations([file]).length > 0).toBe(refused);
  });
});
