// The three text faces ship inside the program under fixed, unhashed names: the style sheet
// and the program's own file table refer to them by these paths.
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

const require = createRequire(import.meta.url);

interface ShippedFile {
  name: string;
  from: string;
}

function packageDir(name: string): string {
  return dirname(require.resolve(`${name}/package.json`));
}

export function shippedFonts(): ShippedFile[] {
  const anybody = packageDir("@fontsource-variable/anybody");
  const atkinson = packageDir("@fontsource-variable/atkinson-hyperlegible-next");
  const martian = packageDir("@fontsource-variable/martian-mono");
  return [
    { name: "anybody-latin-standard-normal.woff2", from: join(anybody, "files/anybody-latin-standard-normal.woff2") },
    {
      name: "atkinson-hyperlegible-next-latin-wght-normal.woff2",
      from: join(atkinson, "files/atkinson-hyperlegible-next-latin-wght-normal.woff2"),
    },
    { name: "martian-mono-latin-wght-normal.woff2", from: join(martian, "files/martian-mono-latin-wght-normal.woff2") },
    { name: "Anybody-OFL.txt", from: join(anybody, "LICENSE") },
    { name: "AtkinsonHyperlegibleNext-OFL.txt", from: join(atkinson, "LICENSE") },
    { name: "MartianMono-OFL.txt", from: join(martian, "LICENSE") },
  ];
}

// The files are copied into the public folder (ignored by git) before the build, so that the
// style sheet's "/fonts/..." addresses resolve like any other public file.
export function fontsPlugin(): Plugin {
  const publicFonts = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "fonts");
  const copy = () => {
    mkdirSync(publicFonts, { recursive: true });
    for (const file of shippedFonts()) copyFileSync(file.from, join(publicFonts, file.name));
  };
  return {
    name: "plovan-fonts",
    config() {
      copy();
    },
  };
}
