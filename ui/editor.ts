// The recipe edits of the main window as pure functions of the state they
// change, so the component only wires them to its setters.
import { recipeFromLook, signatureRecipe, zeroRecipe } from "./recipe.ts";
import type { Look, Recipe } from "./types.ts";

export const initialPreset = "Orvasco • Classic Landscape";
export const initialStatus = "Import a photograph to begin editing.";
export const neutralPreset = "Custom / Neutral";
export const initialFormat = "image/jpeg";
export const initialQuality = 0.93;

const customPrefix = "Custom • ";

/** The recipe a fresh window starts with: the signature look over zeros. */
export function initialRecipe(): Recipe {
  return { ...zeroRecipe, ...signatureRecipe };
}

/** What applying a look sets: every field 0 except the look's own. */
export function applyLook(look: Look): { recipe: Recipe; preset: string; status: string } {
  return { recipe: recipeFromLook(look.values), preset: look.name, status: `Applied ${look.name}` };
}

/** The label after a slider move: one "Custom • " in front, never two. */
export function slidePreset(preset: string): string {
  const base = preset.startsWith(customPrefix) ? preset.slice(customPrefix.length) : preset;
  return customPrefix + base;
}

/** The recipe with one field replaced; the value is kept as given, unchecked. */
export function slideRecipe(recipe: Recipe, key: string, value: number): Recipe {
  return { ...recipe, [key]: value } as Recipe;
}
