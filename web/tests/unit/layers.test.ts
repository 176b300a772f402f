// The page's layers, read from the folders and the imports: views and components never reach the
// bridge or the shell, the pure model reaches nothing with state, the bridge knows nothing above
// it, and no module comes back to itself through its imports.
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
  views: ["bridge", "shell"],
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

export interface ModuleImport {
  specifier: string;
  typeOnly: boolean;
}

const STATIC_IMPORT = /(?:^|\n)\s*(?:import|export)\s+(type\s+)?(?:[^'"]*?\sfrom\s+)?["']([^"']+)["']/g;
// A view loaded on demand is as much a dependency as one imported at the top; `typeof import(…)`
// only names its types.
const DYNAMIC_IMPORT = /(typeof\s+)?\bimport\s*\(\s*["']([^"']+)["']\s*\)/g;

export function importsOf(text: string): ModuleImport[] {
  return [...text.matchAll(STATIC_IMPORT), ...text.matchAll(DYNAMIC_IMPORT)].map((m) => ({ specifier: m[2] ?? "", typeOnly: m[1] !== undefined }));
}

// A relative specifier as a path relative to src.
function targetOf(file: string, specifier: string): string {
  return join(dirname(file), specifier).split("\\").join("/");
}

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
    for (const { specifier, typeOnly } of importsOf(file.text)) {
      if (!specifier.startsWith(".")) {
        if (layer === "model" && /^react(-dom)?(\/|$)/.test(specifier)) found.push(`${file.path} -> ${specifier}`);
        continue;
      }
      const target = targetOf(file.path, specifier);
      const top = target.split("/")[0] ?? "";
      if (!forbidden.includes(top)) continue;
      if (typeOnly && top === "bridge" && target.startsWith("bridge/records.generated")) continue;
      found.push(`${file.path} -> ${target}`);
    }
  }
  return found;
}

// The module graph as the page runs it: each file with the files it loads. A type-only import is
// erased by the compiler and loads nothing; styles and assets are no modules here.
export function moduleGraph(files: readonly SourceFile[]): Map<string, string[]> {
  const known = new Set(files.map((f) => f.path));
  const resolveTarget = (target: string) =>
    [target, `${target}.ts`, `${target}.tsx`, `${target}/index.ts`, `${target}/index.tsx`].find((candidate) => known.has(candidate));
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const loads = new Set<string>();
    for (const { specifier, typeOnly } of importsOf(file.text)) {
      if (typeOnly || !specifier.startsWith(".")) continue;
      const resolved = resolveTarget(targetOf(file.path, specifier));
      if (resolved !== undefined) loads.add(resolved);
    }
    graph.set(file.path, [...loads]);
  }
  return graph;
}

// The strongly connected parts of a graph that hold a circle, each sorted (Tarjan's algorithm).
function circlesOf(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const part: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      part.push(member);
    } while (member !== node);
    if (part.length > 1 || (graph.get(node) ?? []).includes(node)) circles.push(part.sort());
  }
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return circles.sort((a, b) => a[0]!.localeCompare(b[0]!));
}

// Circles among the files and among their folders: two folders that import each other form one
// even when no single file comes back to itself.
export function importCircles(files: readonly SourceFile[]): string[] {
  const graph = moduleGraph(files);
  const folderOf = (path: string) => dirname(path);
  const folders = new Map<string, Set<string>>();
  for (const [file, loads] of graph) {
    const from = folders.get(folderOf(file)) ?? new Set<string>();
    folders.set(folderOf(file), from);
    for (const target of loads) if (folderOf(target) !== folderOf(file)) from.add(folderOf(target));
  }
  const folderGraph = new Map([...folders].map(([folder, targets]) => [folder, [...targets]]));
  return [
    ...circlesOf(folderGraph).map((part) => `folders ${part.join(", ")}`),
    ...circlesOf(graph).map((part) => `files ${part.join(", ")}`),
  ];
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

  it("leave no import circle among the page's files and folders", () => {
    expect(importCircles(sources(SRC))).toEqual([]);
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
    ["a view importing the shell", { path: "views/print/usePrintCheck.ts", text: 'import { focusPreviewWhenShown } from "../../shell/regions";' }, true],
    ["a view importing the shell's types", { path: "views/library/Library.tsx", text: 'import type { ViewComponent } from "../../shell/views";' }, true],
    ["a view loading the bridge on demand", { path: "views/mockup/Mockup.tsx", text: 'const { call } = await import("../../bridge");' }, true],
    ["a view loading a bridge file on demand", { path: "views/mockup/cache.ts", text: "void import ( '../../bridge/listen' ).then((m) => m);" }, true],
    ["a view naming the bridge's types by import()", { path: "views/x.ts", text: 'type Call = typeof import("../bridge/call");' }, true],
    ["a view loading another view on demand", { path: "views/start/Start.tsx", text: 'const Board = import("../programs/Board");' }, false],
    ["the shell loading a view on demand", { path: "shell/views.ts", text: 'const view = lazyView(() => import("../views/library/Library"));' }, false],
    ["a component importing a view", { path: "components/OutputBar.tsx", text: 'import { summary } from "../views/print/PrintOutput";' }, true],
    ["a component importing the shell", { path: "components/Dialog.tsx", text: 'import { focusRegion } from "../shell/regions";' }, true],
    ["a component loading the shell on demand", { path: "components/Dialog.tsx", text: 'void import("../shell/regions");' }, true],
  ])("refuses %s: %s", (_what, file, refused) => {
    expect(layerViolations([file]).length > 0).toBe(refused);
  });

  const file = (path: string, text = "") => ({ path, text });
  it.each<[string, SourceFile[], string[]]>([
    ["a chain without a way back", [file("views/a/A.tsx", 'import "../../store";'), file("store/index.ts", 'import { x } from "../model/x";'), file("model/x.ts")], []],
    [
      "the shell loading a view that imports the shell",
      [file("shell/views.ts", 'const library = lazyView(() => import("../views/library/Library"));'), file("views/library/Library.tsx", 'import { hasModuleView } from "../../shell/views";')],
      ["folders shell, views/library", "files shell/views.ts, views/library/Library.tsx"],
    ],
    [
      "two folders importing each other through different files",
      [file("store/a.ts", 'import { b } from "../hooks/b";'), file("hooks/b.ts"), file("hooks/c.ts", 'export { a } from "../store/a";'), file("store/d.ts")],
      ["folders hooks, store"],
    ],
    [
      "a circle inside one folder, through an index",
      [file("views/print/index.ts", 'export * from "./PrintCheck";'), file("views/print/PrintCheck.tsx", 'import { x } from ".";')],
      ["files views/print/PrintCheck.tsx, views/print/index.ts"],
    ],
    ["a file importing itself", [file("model/x.ts", 'import { y } from "./x";')], ["files model/x.ts"]],
    [
      "a way back through type-only imports, which load nothing",
      [file("model/errors.ts", 'import type { AppError } from "../bridge/records.generated";'), file("bridge/records.generated.ts"), file("bridge/call.ts", 'import { normalizeError } from "../model/errors";')],
      [],
    ],
  ])("find the circles of %s", (_what, files, circles) => {
    expect(importCircles(files)).toEqual(circles);
  });
});
