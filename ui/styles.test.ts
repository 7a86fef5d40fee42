// The keyboard's focus ring against every surface of the style sheet it can
// lie on, read from the sheet itself, so a new colour on either side is held
// to the same 3:1 that non-text contrast asks for.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const css = readFileSync(new URL("./styles.css", import.meta.url), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");

// Every innermost rule, at the top level or inside a media rule.
const rules = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, selectors, body]) => ({
  selectors: selectors.split(",").map((s) => s.trim()),
  declarations: new Map(
    body
      .split(";")
      .map((d) => d.trim())
      .filter((d) => d.includes(":"))
      .map((d) => [d.slice(0, d.indexOf(":")).trim(), d.slice(d.indexOf(":") + 1).trim()] as const),
  ),
}));

const variables = rules.find((r) => r.selectors.includes(":root"))!.declarations;

function resolve(value: string): string {
  return value.replace(/var\((--[\w-]+)\)/g, (_, name: string) => resolve(variables.get(name) ?? ""));
}

function declaration(selector: string, property: string): string {
  const rule = rules.find((r) => r.selectors.includes(selector) && r.declarations.has(property));
  if (!rule) throw new Error(`no ${property} for ${selector}`);
  return resolve(rule.declarations.get(property)!);
}

type Rgba = [number, number, number, number];

function coloursIn(value: string): Rgba[] {
  const out: Rgba[] = [];
  for (const [hex] of value.matchAll(/#[0-9a-f]{3,8}\b/gi)) {
    let h = hex.slice(1);
    if (h.length <= 4) h = [...h].map((c) => c + c).join("");
    const n = (i: number) => parseInt(h.slice(i, i + 2), 16);
    out.push([n(0), n(2), n(4), h.length === 8 ? n(6) / 255 : 1]);
  }
  for (const [, args] of value.matchAll(/rgba?\(([^)]*)\)/g)) {
    const [r, g, b, a = 1] = args.split(",").map(Number);
    out.push([r, g, b, a]);
  }
  return out;
}

/** A surface's colours as they show: its translucent layers laid over each of its opaque ones (or over `under`). */
function surface(value: string, under: Rgba[] = []): Rgba[] {
  const all = coloursIn(value);
  const opaque = [...all.filter((c) => c[3] === 1), ...under];
  const over = (top: Rgba, base: Rgba): Rgba => [0, 1, 2].map((i) => top[i] * top[3] + base[i] * (1 - top[3])).concat(1) as Rgba;
  return [...opaque, ...all.filter((c) => c[3] < 1).flatMap((t) => opaque.map((b) => over(t, b)))];
}

function luminance([r, g, b]: Rgba): number {
  const lin = (v: number) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const background = (selector: string) => declaration(selector, "background");

describe("the focus ring", () => {
  const ring = coloursIn(resolve("var(--focus)"))[0];
  const onGlass = coloursIn(resolve("var(--focus-on-glass)"))[0];

  it("is drawn in the ring colours on every control, and dark on the chosen kind's glass", () => {
    expect(declaration(":where(:focus-visible)", "outline")).toBe(`2px solid ${resolve("var(--focus)")}`);
    expect(declaration(".switch button.active:focus-visible", "outline-color")).toBe(resolve("var(--focus-on-glass)"));
    // The fields that draw their ring as a shadow draw it in the same colour.
    expect(declaration(".search:focus", "box-shadow")).toContain(resolve("var(--focus)"));
  });

  // Where the ring lies: around a control, on the surface the control stands
  // on; inside the zoom capsule and the kind switch, on the control itself.
  const zoomcap = surface(background(".zoomcap"));
  const surfaces: [string, Rgba[]][] = [
    ["the page", surface(background(".qrvn-base"))],
    ["the page's body", surface(background("body"))],
    ["the top bar", surface(background(".topbar"))],
    ["a panel", surface(background(".bezel"))],
    ["the kind switch's well", surface(background(".switch"))],
    ["a slider section", surface(background(".scrollcontrol section"))],
    ["the export box", surface(background(".export"))],
    ["the stage", surface(background(".photo-stage"))],
    ["a sheet", surface(background(".qrvn-sheet"))],
    ["the zoom capsule", zoomcap],
    ["a zoom button under the pointer", surface(background(".zoomcap button:hover:not(:disabled)"), zoomcap)],
  ];
  it.each(surfaces)("stands at least 3:1 against %s", (_, colours) => {
    expect(colours.length).toBeGreaterThan(0);
    const lowest = Math.min(...colours.map((c) => contrast(ring, c)));
    expect(lowest).toBeGreaterThanOrEqual(3);
  });

  it("stands at least 3:1 against the aqua glass of the chosen kind", () => {
    const glass = surface(background(".switch button.active"));
    expect(Math.min(...glass.map((c) => contrast(onGlass, c)))).toBeGreaterThanOrEqual(3);
    // The light ring would not.
    expect(Math.min(...glass.map((c) => contrast(ring, c)))).toBeLessThan(3);
  });
});
