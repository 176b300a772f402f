import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { fontsPlugin } from "./build/fonts.ts";
import { licensesPlugin } from "./build/licenses.ts";

// Everything the views share (texts, bridge, model, store, components and the libraries under them) goes
// into one chunk that the page preloads. Each view is split off by its lazy import and named
// after its entry file, so a view's entry is named as its chunk is (`views/library/Library.tsx`);
// pieces several views import (`views/programs/Board.tsx`, `hooks/useDebounced.ts`, ...) become
// chunks of their own names.
const SHARED = /[\\/](node_modules|src[\\/](bridge|model|store|texts|components))[\\/]/;
const RUNTIME = "\0rolldown/runtime.js";
const ROOT_CHOICE = /[\\/]src[\\/]views[\\/]onboarding[\\/]ChooseRoot\.tsx$/;

export default defineConfig({
  plugins: [react(), fontsPlugin(), licensesPlugin()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
        codeSplitting: {
          groups: [
            { name: "Inputs", test: (id: string) => id === RUNTIME || SHARED.test(id) },
            // The root choice is started from several views and the assistant; it loads once for all.
            { name: "ChooseRoot", test: (id: string) => ROOT_CHOICE.test(id) },
          ],
        },
      },
    },
  },
  // The mockup renderer's worker ships as the "worker" script beside the others.
  worker: {
    format: "es",
    rolldownOptions: { output: { entryFileNames: "assets/[name]-[hash:8].js", chunkFileNames: "assets/[name]-[hash:8].js" } },
  },
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "happy-dom",
    restoreMocks: true,
  },
});
