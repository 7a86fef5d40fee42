// The editor's vocabulary of develop settings: the 18-value recipe, its
// sliders, and the 220 looks, generated from a few short tables when the page
// script loads so that every window holds the same catalogue.
import type { Look, LookKind, Recipe, RecipeKey, SliderSpec } from "./types.ts";

export const recipeKeys: RecipeKey[] = [
  "exposure",
  "contrast",
  "highlights",
  "shadows",
  "whites",
  "blacks",
  "warmth",
  "tint",
  "saturation",
  "vibrance",
  "clarity",
  "dehaze",
  "fade",
  "grain",
  "vignette",
  "sharpen",
  "cyanShadows",
  "goldenHighlights",
];

export const zeroRecipe: Readonly<Recipe> = Object.freeze(
  Object.fromEntries(recipeKeys.map((k) => [k, 0])) as Recipe,
);

export const signatureRecipe: Readonly<Partial<Recipe>> = Object.freeze({
  contrast: 25,
  highlights: -29,
  shadows: 19,
  whites: 22,
  blacks: -27,
  warmth: 8,
  saturation: 13,
  vibrance: 22,
  clarity: 26,
  dehaze: 17,
  sharpen: 21,
  cyanShadows: 35,
  goldenHighlights: 34,
});

/** A full recipe: every field the values name takes their value, the rest 0. */
export function recipeFromLook(values: Partial<Recipe>): Recipe {
  return { ...zeroRecipe, ...values };
}

const slider = (key: RecipeKey, label: string, min: number, max = 100): SliderSpec => ({
  key,
  label,
  min,
  max,
});

export const sliderTable: SliderSpec[] = [
  slider("exposure", "Exposure", -100),
  slider("contrast", "Contrast", -100),
  slider("highlights", "Highlights", -100),
  slider("shadows", "Shadows", -100),
  slider("whites", "Whites", -100),
  slider("blacks", "Blacks", -100),
  slider("warmth", "Temperature", -100),
  slider("tint", "Tint", -100),
  slider("saturation", "Saturation", -100),
  slider("vibrance", "Vibrance", -100),
  slider("clarity", "Clarity", -100),
  slider("dehaze", "Dehaze", -100),
  slider("fade", "Matte Fade", 0),
  slider("grain", "Film Grain", 0),
  slider("vignette", "Vignette", -100),
  slider("sharpen", "Sharpen", 0),
  slider("cyanShadows", "Cool Shadows", 0),
  slider("goldenHighlights", "Golden Highlights", 0),
];

export const sectionTitles: string[] = [
  "LIGHT & CONTRAST",
  "WHITE BALANCE & COLOR",
  "DETAIL & ATMOSPHERE",
  "CREATIVE FINISH",
];

// Each section is a contiguous run of the slider table: [first row, end row).
const sectionRuns: readonly [number, number][] = [
  [0, 6],
  [6, 10],
  [10, 13],
  [13, 18],
];

export function sectionSliders(i: number): SliderSpec[] {
  const run = sectionRuns[i];
  return run ? sliderTable.slice(run[0], run[1]) : [];
}

export const styleGroups: string[] = [
  "Cinematic Landscapes",
  "Golden Hour",
  "Desert & Southwest",
  "Moody Mountains",
  "Fine Art Nature",
  "Urban Drama",
  "Portrait Studio",
  "Wedding & Editorial",
  "Travel & Lifestyle",
  "Black & White",
  "Vintage Creative",
  "Modern Commercial",
];

export const styleVariants: string[] = [
  "Original",
  "Soft Light",
  "Bold",
  "Matte",
  "High Contrast",
  "Pastel",
  "Deep Shadows",
  "Glowing",
  "Cool Tones",
  "Signature",
];

export const filmStocks: string[] = [
  "Kodak Portra",
  "Kodak Ektar",
  "Kodachrome",
  "Kodak Gold",
  "Fuji Pro 400H",
  "Fujifilm Velvia",
  "Fujifilm Provia",
  "Ilford HP5",
  "Ilford Delta",
  "Polaroid SX-70",
];

export const filmProcesses: string[] = [
  "Standard",
  "Push +1",
  "Push +2",
  "Pull -1",
  "Cross Process",
  "Bleach Bypass",
  "Expired",
  "Warm Developer",
  "Cool Developer",
  "Print Scan",
];

const signatureName = "Orvasco • Classic Landscape";
const joiner = " • ";

// Per-variant base values, indexed by variant V.
const variantBase = {
  exposure: [0, 7, -4, 4, 0, 2, -5, 8, -2, 0],
  contrast: [12, -2, 32, -8, 40, -20, 28, 17, 16, 24],
  highlights: [-15, -25, -20, -12, -35, -14, -9, -35, -15, -21],
  shadows: [12, 19, -12, 19, -19, 26, -17, 10, 17, 7],
  warmth: [7, 13, 1, 3, -1, 8, 0, 20, -15, 9],
  saturation: [7, 3, 18, -5, 1, -10, 10, 13, 5, 10],
  vibrance: [12, 14, 18, 7, 12, 4, 15, 17, 20, 11],
  clarity: [11, -7, 25, -4, 31, -10, 17, 3, 16, 23],
  dehaze: [7, 0, 14, 3, 21, -8, 16, 0, 6, 10],
} as const;

const MATTE = 3;
const PASTEL = 5;
const GOLDEN_HOUR = 1;
const MOODY_MOUNTAINS = 3;
const BLACK_AND_WHITE = 9;
const VINTAGE_CREATIVE = 10;

function styleValues(g: number, v: number): Partial<Recipe> {
  const ramp = 18 + 2 * v;
  let warmth: number = variantBase.warmth[v];
  if (g === GOLDEN_HOUR) warmth += 18;
  else if (g === MOODY_MOUNTAINS) warmth -= 12;
  const mono = g === BLACK_AND_WHITE;
  return {
    exposure: variantBase.exposure[v],
    contrast: variantBase.contrast[v] + 3 * (g % 3),
    highlights: variantBase.highlights[v],
    shadows: variantBase.shadows[v],
    warmth,
    saturation: mono ? -100 : variantBase.saturation[v],
    vibrance: mono ? -100 : variantBase.vibrance[v],
    clarity: variantBase.clarity[v],
    dehaze: variantBase.dehaze[v],
    fade: v === MATTE || v === PASTEL ? 18 : 0,
    blacks: v === PASTEL ? 17 : -8 - 4 * (v % 4),
    cyanShadows: g === 0 || g === MOODY_MOUNTAINS ? ramp : 0,
    goldenHighlights: g <= 2 ? ramp : 0,
    grain: g === VINTAGE_CREATIVE ? 18 : 0,
  };
}

function filmValues(s: number, p: number): Partial<Recipe> {
  const mono = s >= 7;
  const contrast =
    p === 1 ? 16 : p === 2 ? 28 : p === 3 ? -12 : p === 5 ? 37 : s === 5 ? 24 : 7;
  const saturation = mono ? -100 : s === 5 ? 28 : s === 1 ? 20 : s === 4 ? -4 : 8;
  const warmth = s === 3 ? 18 : s === 4 ? -6 : s === 9 ? 13 : 4;
  const tint = p === 4 ? 22 : p === 8 ? -8 : 0;
  const fade = p === 6 ? 24 : p === 9 ? 10 : s === 9 ? 22 : 0;
  const grain = p === 1 ? 19 : p === 2 ? 28 : p === 6 ? 24 : mono ? 19 : 7;
  return {
    contrast,
    saturation,
    warmth,
    tint,
    highlights: p === 5 ? -29 : -9,
    shadows: p === 5 ? -18 : 12,
    fade,
    grain,
    cyanShadows: p === 4 ? 25 : 0,
    goldenHighlights: p === 7 ? 21 : 0,
  };
}

function freezeLook(look: Look): Look {
  Object.freeze(look.values);
  return Object.freeze(look);
}

export const styleLooks: Look[] = styleGroups.flatMap((group, g) =>
  styleVariants.map((variant, v) =>
    freezeLook(
      g === 0 && v === 0
        ? { name: signatureName, group, values: { ...signatureRecipe } }
        : { name: group + joiner + variant, group, values: styleValues(g, v) },
    ),
  ),
);

export const filmLooks: Look[] = filmStocks.flatMap((stock, s) =>
  filmProcesses.map((process, p) =>
    freezeLook({ name: stock + joiner + process, group: stock, values: filmValues(s, p) }),
  ),
);

export const allLooks: Look[] = [...styleLooks, ...filmLooks];

/** The first look named exactly `name` (case and bullet included). */
export function findLook(name: string): Look | undefined {
  return allLooks.find((look) => look.name === name);
}

/** The distinct groups of a kind, in catalogue order. */
export function groupsOf(kind: LookKind): string[] {
  const looks = kind === "Styles" ? styleLooks : filmLooks;
  return [...new Set(looks.map((look) => look.group))];
}
