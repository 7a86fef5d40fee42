import { describe, expect, it } from "vitest";
import {
  allLooks,
  filmLooks,
  filmStocks,
  findLook,
  groupsOf,
  recipeFromLook,
  recipeKeys,
  sectionSliders,
  sectionTitles,
  signatureRecipe,
  sliderTable,
  styleGroups,
  styleLooks,
  zeroRecipe,
} from "./recipe.ts";
import type { Recipe, RecipeKey } from "./types.ts";

// The full recipe after applying, with the fields at 0 left out.
const nonZero = (r: Recipe) => Object.fromEntries(Object.entries(r).filter(([, v]) => v !== 0));

describe("look catalogue", () => {
  it.each([
    [0, "Orvasco • Classic Landscape", { ...signatureRecipe }],
    [1, "Cinematic Landscapes • Soft Light", { exposure: 7, contrast: -2, highlights: -25, shadows: 19, blacks: -12, warmth: 13, saturation: 3, vibrance: 14, clarity: -7, cyanShadows: 20, goldenHighlights: 20 }],
    [15, "Golden Hour • Pastel", { exposure: 2, contrast: -17, highlights: -14, shadows: 26, blacks: 17, warmth: 26, saturation: -10, vibrance: 4, clarity: -10, dehaze: -8, fade: 18, goldenHighlights: 28 }],
    [39, "Moody Mountains • Signature", { contrast: 24, highlights: -21, shadows: 7, blacks: -12, warmth: -3, saturation: 10, vibrance: 11, clarity: 23, dehaze: 10, cyanShadows: 36 }],
    [95, "Black & White • Pastel", { exposure: 2, contrast: -20, highlights: -14, shadows: 26, blacks: 17, warmth: 8, saturation: -100, vibrance: -100, clarity: -10, dehaze: -8, fade: 18 }],
    [119, "Modern Commercial • Signature", { contrast: 30, highlights: -21, shadows: 7, blacks: -12, warmth: 9, saturation: 10, vibrance: 11, clarity: 23, dehaze: 10 }],
    [120, "Kodak Portra • Standard", { contrast: 7, highlights: -9, shadows: 12, warmth: 4, saturation: 8, grain: 7 }],
    [125, "Kodak Portra • Bleach Bypass", { contrast: 37, highlights: -29, shadows: -18, warmth: 4, saturation: 8, grain: 7 }],
    [174, "Fujifilm Velvia • Cross Process", { contrast: 24, highlights: -9, shadows: 12, warmth: 4, tint: 22, saturation: 28, grain: 7, cyanShadows: 25 }],
    [214, "Polaroid SX-70 • Cross Process", { contrast: 7, highlights: -9, shadows: 12, warmth: 13, tint: 22, saturation: -100, fade: 22, grain: 19, cyanShadows: 25 }],
    [219, "Polaroid SX-70 • Print Scan", { contrast: 7, highlights: -9, shadows: 12, warmth: 13, saturation: -100, fade: 10, grain: 19 }],
  ])("position %i is %s with its recipe", (pos, name, recipe) => {
    const look = allLooks[pos];
    expect(look.name).toBe(name);
    expect(nonZero(recipeFromLook(look.values))).toEqual(recipe);
  });

  it("holds 120 Styles looks followed by 100 Film looks with distinct names", () => {
    expect(styleLooks).toHaveLength(120);
    expect(filmLooks).toHaveLength(100);
    expect(allLooks).toEqual([...styleLooks, ...filmLooks]);
    expect(new Set(allLooks.map((l) => l.name)).size).toBe(220);
  });

  it("keeps every value inside its slider's bounds", () => {
    const bounds = new Map(sliderTable.map((s) => [s.key, s]));
    for (const look of allLooks) {
      for (const [key, value] of Object.entries(look.values)) {
        const spec = bounds.get(key as RecipeKey)!;
        expect(Number.isInteger(value), `${look.name} ${key}`).toBe(true);
        expect(value, `${look.name} ${key}`).toBeGreaterThanOrEqual(spec.min);
        expect(value, `${look.name} ${key}`).toBeLessThanOrEqual(spec.max);
      }
    }
  });

  it("sets the fields each kind of look is made of", () => {
    const setKeys = (i: number) => Object.keys(allLooks[i].values).sort();
    const styleKeys = ["blacks", "clarity", "contrast", "cyanShadows", "dehaze", "exposure", "fade", "goldenHighlights", "grain", "highlights", "saturation", "shadows", "vibrance", "warmth"];
    const filmKeys = ["contrast", "cyanShadows", "fade", "goldenHighlights", "grain", "highlights", "saturation", "shadows", "tint", "warmth"];
    for (let i = 1; i < 120; i++) expect(setKeys(i)).toEqual(styleKeys);
    for (let i = 120; i < 220; i++) expect(setKeys(i)).toEqual(filmKeys);
    expect(setKeys(0)).toEqual(Object.keys(signatureRecipe).sort());
  });

  it("reserves whites and sharpen for the signature look and tint for two processes", () => {
    const users = (key: RecipeKey) =>
      allLooks.filter((l) => (l.values[key] ?? 0) !== 0).map((l) => l.name);
    expect(users("whites")).toEqual(["Orvasco • Classic Landscape"]);
    expect(users("sharpen")).toEqual(["Orvasco • Classic Landscape"]);
    expect(users("vignette")).toEqual([]);
    expect(new Set(users("tint").map((n) => n.split(" • ")[1]))).toEqual(
      new Set(["Cross Process", "Cool Developer"]),
    );
    expect(allLooks.every((l) => (l.values.highlights ?? 0) < 0)).toBe(true);
  });

  it("puts the signature look in place of the first group's Original variant", () => {
    expect(styleLooks[0].group).toBe("Cinematic Landscapes");
    expect(findLook("Cinematic Landscapes • Original")).toBeUndefined();
    expect(styleLooks[9].name).toBe("Cinematic Landscapes • Signature");
  });

  it.each([
    ["Golden Hour • Pastel", 15],
    ["golden hour • pastel", -1],
    ["Golden Hour - Pastel", -1],
    ["Kodak Gold • Expired", 156],
  ])("finds %s by its exact name", (name, pos) => {
    expect(findLook(name)).toBe(pos < 0 ? undefined : allLooks[pos]);
  });

  it("lists the groups of each kind in table order", () => {
    expect(groupsOf("Styles")).toEqual(styleGroups);
    expect(groupsOf("Film")).toEqual(filmStocks);
  });

  it("applying a look clears every field the look leaves out", () => {
    expect(recipeFromLook({})).toEqual(zeroRecipe);
    const film = recipeFromLook(filmLooks[0].values);
    for (const k of ["exposure", "whites", "blacks", "vibrance", "clarity", "dehaze", "vignette", "sharpen"] as const) {
      expect(film[k]).toBe(0);
    }
    expect(Object.keys(film)).toEqual(recipeKeys);
  });
});

describe("sliders", () => {
  it("groups the 18 sliders into four contiguous sections", () => {
    expect(sectionTitles).toEqual(["LIGHT & CONTRAST", "WHITE BALANCE & COLOR", "DETAIL & ATMOSPHERE", "CREATIVE FINISH"]);
    const sections = [0, 1, 2, 3].map((i) => sectionSliders(i).map((s) => s.key));
    expect(sections.flat()).toEqual(recipeKeys);
    expect(sections.map((s) => s.length)).toEqual([6, 4, 3, 5]);
  });

  it("bounds the one-sided sliders at 0", () => {
    const oneSided = sliderTable.filter((s) => s.min === 0).map((s) => s.key);
    expect(oneSided).toEqual(["fade", "grain", "sharpen", "cyanShadows", "goldenHighlights"]);
    expect(sliderTable.find((s) => s.key === "warmth")!.label).toBe("Temperature");
  });
});
