import { describe, expect, it } from "vitest";
import { applyLook, initialRecipe, slidePreset, slideRecipe } from "./editor.ts";
import { recipeKeys, signatureRecipe, zeroRecipe } from "./recipe.ts";

describe("recipe edits", () => {
  it("starts from the signature look, with the fields it does not name at 0", () => {
    const r = initialRecipe();
    expect(Object.keys(r).sort()).toEqual([...recipeKeys].sort());
    for (const key of recipeKeys) expect(r[key]).toBe(signatureRecipe[key] ?? 0);
    for (const key of ["exposure", "tint", "fade", "grain", "vignette"] as const) expect(r[key]).toBe(0);
  });

  it("applies a look over zeros, naming it in the preset and the status", () => {
    expect(applyLook({ name: "Empty", group: "G", values: {} })).toEqual({ recipe: zeroRecipe, preset: "Empty", status: "Applied Empty" });
    const { recipe } = applyLook({ name: "Warm", group: "G", values: { warmth: 30, fade: -5 } });
    expect(recipe).toEqual({ ...zeroRecipe, warmth: 30, fade: -5 });
  });

  it.each([
    ["Orvasco • Classic Landscape", "Custom • Orvasco • Classic Landscape"],
    ["Custom • Orvasco • Classic Landscape", "Custom • Orvasco • Classic Landscape"],
    ["Custom / Neutral", "Custom • Custom / Neutral"],
    ["Custom • Custom • X", "Custom • Custom • X"],
    ["Custom •X", "Custom • Custom •X"],
  ])("a slide turns %s into %s", (before, after) => {
    expect(slidePreset(before)).toBe(after);
  });

  it("sets one field to the value as given, unchecked, and leaves the rest", () => {
    const before = { ...zeroRecipe, contrast: 12 };
    const after = slideRecipe(before, "exposure", 250);
    expect(after).toEqual({ ...zeroRecipe, contrast: 12, exposure: 250 });
    expect(before.exposure).toBe(0);
  });
});
