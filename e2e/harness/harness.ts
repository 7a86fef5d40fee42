// A test-only page that puts the editor's pure modules on `window.tn`, so
// browser tests and benchmarks can run them against Chromium's own canvas.
// To expose another module, import it and add it to `modules`.
import * as develop from "../../ui/develop.ts";
import * as recipe from "../../ui/recipe.ts";

const modules = { develop, recipe };

export type HarnessModules = typeof modules;

declare global {
  interface Window {
    tn: HarnessModules;
  }
}

window.tn = modules;
document.title = "harness ready";
