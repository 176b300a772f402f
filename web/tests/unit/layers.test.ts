// The page's layers, read from the imports: views and components never reach the bridge, the pure
// model reaches nothing with state, and the bridge knows nothing above it.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "../../src");

// What each top folder of src must not import; a type-only import of the generated records is
// no dependency on the bridge's code.
const FORBIDDEN: Record<string, string[]> = {
  views: ["bridge"],
  components: ["bridge", "store", "views", "shell"],
  hooks: ["bridge", "store", "views", "shell"],
  shell: ["bridge"],
  model: ["bridge", "store", "views", "components", "shell", "hooks"],
  store: ["views", "components", "shell"],
  bridge: ["store", "views", "components", "shell", "hooks"],
};

export interface SourceFile {
  path: string; // relative to src, with "/"
  text: string;
}

const IMPORT = /(?:^|\n)\s*(import|export)\s+(type\s+)?(?:[^'"]*?\sfrom\s+)?["']([^"']+)["']/g;

export function layerViolations(files: readonly SourceFile[]): string[] {
  const found: string[] = [];
  for (const file of files) {
    const layer = file.path.split("/")[0] ?? "";
    const forbidden = FORBIDDEN[layer] ?? [];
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

  it.each<[string, SourceFile, boolean]>([
    ["a view importing the bridge", { path: "views/library/Library.tsx", text: 'import { call } from "../../bridge";' }, true],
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
