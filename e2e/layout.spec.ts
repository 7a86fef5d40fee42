// The editor's face in a real browser: screenshots of the main window, the
// sheets and the panel windows (written to e2e/artifacts/ for a person to look
// at), and computed-style checks of what a picture cannot prove: the grid's
// columns at each width and panel combination, what the narrow widths hide,
// the sheet scrolling inside itself and the toast above it.
import { expect, test, type Page } from "@playwright/test";
import { emit, fakeShell } from "./fakeShell.ts";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, renameSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const artifacts = fileURLToPath(new URL("./artifacts/", import.meta.url));
const shot = (page: Page, name: string) => page.screenshot({ path: join(artifacts, name) });

// A photograph-like picture (soft fractal colour, fixed seed) so the
// screenshots show the viewer with something to look at.
const photo = join(tmpdir(), "tonalith-layout-photo.jpg");
test.beforeAll(() => {
  mkdirSync(artifacts, { recursive: true });
  if (!existsSync(photo)) {
    // Written aside and renamed into place: another worker may be reading it.
    const partial = join(tmpdir(), `tonalith-layout-photo-${process.pid}.jpg`);
    execFileSync("/usr/bin/convert", ["-seed", "7", "-size", "1500x1000", "plasma:#e8a060-#3060a0", "-blur", "0x3", "-quality", "90", partial]);
    renameSync(partial, photo);
  }
});

const signature = {
  exposure: 0, contrast: 25, highlights: -29, shadows: 19, whites: 22, blacks: -27, warmth: 8, tint: 0, saturation: 13,
  vibrance: 22, clarity: 26, dehaze: 17, fade: 0, grain: 0, vignette: 0, sharpen: 21, cyanShadows: 35, goldenHighlights: 34,
};
const panelState = { v: signature, preset: "Orvasco • Classic Landscape", format: "image/jpeg", quality: 0.93, busy: false, hasImage: true };

async function importPhoto(page: Page) {
  await page.locator('input[type="file"]').setInputFiles(photo);
  await expect(page.locator(".photo-stage.viewer canvas.viewcanvas")).toBeVisible();
  await expect(page.locator(".foot .format")).not.toHaveText("");
  // Let the delayed preview refinement land before the picture is taken.
  await page.waitForTimeout(700);
}

const style = (page: Page, selector: string, prop: string) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);

const columns = async (page: Page) =>
  (await style(page, ".layout", "grid-template-columns")).split(" ").map((c) => parseFloat(c));

test.describe("main window", () => {
  test("before and after importing a photo at 1450 x 900", async ({ page }) => {
    await page.goto("/");
    await expect(page.locator(".drop")).toBeVisible();
    await shot(page, "main-empty-1450.png");
    await importPhoto(page);
    await shot(page, "main-photo-1450.png");
    await expect(page.locator(".hold span")).toBeVisible();
    await expect(page.locator(".local")).toBeVisible();
  });

  for (const width of [1190, 920]) {
    test(`with a photo at ${width} px`, async ({ page }) => {
      await page.setViewportSize({ width, height: 900 });
      await page.goto("/");
      await importPhoto(page);
      await shot(page, `main-photo-${width}.png`);
      if (width === 920) {
        // The stacked layout scrolls inside the window: the whole stack, from a tall window.
        await page.setViewportSize({ width, height: 2000 });
        await shot(page, "main-photo-920-tall.png");
      }
    });
  }

  const combos = [
    ["", "both panels"],
    [" no-looks", "the Look Library detached"],
    [" no-develop", "the Develop Controls detached"],
    [" no-looks no-develop", "both detached"],
  ] as const;

  // [width, combination, fixed column widths with null for the flexible one, its minimum]
  const grid: [number, string, (number | null)[], number][] = [
    [1450, "", [300, null, 312], 450],
    [1450, " no-looks", [null, 312], 450],
    [1450, " no-develop", [300, null], 450],
    [1450, " no-looks no-develop", [null], 450],
    [1190, "", [250, null, 280], 380],
    [1190, " no-looks", [null, 280], 380],
    [1190, " no-develop", [250, null], 380],
    [1190, " no-looks no-develop", [null], 450],
  ];
  for (const [width, extra, fixed, min] of grid) {
    const what = combos.find(([c]) => c === extra)![1];
    test(`grid columns at ${width} px with ${what}`, async ({ page }) => {
      await page.setViewportSize({ width, height: 900 });
      await page.goto("/");
      await page.locator(".layout").evaluate((el, cls) => el.setAttribute("class", `layout${cls}`), extra);
      const cols = await columns(page);
      expect(cols).toHaveLength(fixed.length);
      fixed.forEach((w, i) => (w === null ? expect(cols[i]).toBeGreaterThanOrEqual(min) : expect(cols[i]).toBe(w)));
      expect(await style(page, ".work", "padding-left")).toBe(extra.includes("no-looks no-develop") ? "12px" : "6px");
    });
  }

  test("stacks every combination at 920 px", async ({ page }) => {
    await page.setViewportSize({ width: 920, height: 900 });
    await page.goto("/");
    for (const [extra] of combos) {
      await page.locator(".layout").evaluate((el, cls) => el.setAttribute("class", `layout${cls}`), extra);
      expect(await style(page, ".layout", "display")).toBe("block");
      expect(await style(page, ".layout", "flex-grow")).toBe("0");
    }
    await page.locator(".layout").evaluate((el) => el.setAttribute("class", "layout"));
    const heights = await page.evaluate(() => {
      const h = (s: string) => document.querySelector(s)!.getBoundingClientRect().height;
      return { looks: h(".looks"), stage: h(".photo-stage"), work: h(".work"), adjust: h(".adjust") };
    });
    expect(heights.looks).toBe(380);
    expect(heights.stage).toBe(380);
    expect(heights.work).toBeGreaterThanOrEqual(570);
    expect(heights.adjust).toBeLessThanOrEqual(670);
    expect(await style(page, ".layout > .work", "margin-bottom")).toBe("10px");
    expect(await style(page, ".topbar", "flex-wrap")).toBe("wrap");
    expect(await style(page, ".logo strong", "font-size")).toBe("14px");
    expect(await style(page, ".logo small", "font-size")).toBe("9.5px");
  });

  // [width, hold text and indicator shown, zoom slider width, look row minimum height]
  const narrow: [number, boolean, string, string][] = [
    [1601, true, "110px", "58px"],
    [1600, true, "72px", "58px"],
    [1191, true, "72px", "58px"],
    [1190, false, "72px", "54px"],
    [960, false, "72px", "54px"],
  ];
  for (const [width, shown, slider, row] of narrow) {
    test(`at ${width} px the hold text ${shown ? "shows" : "hides"}`, async ({ page }) => {
      await page.setViewportSize({ width, height: 900 });
      await page.goto("/");
      const visible = shown ? expect(page.locator(".hold span")).toBeVisible() : expect(page.locator(".hold span")).toBeHidden();
      await visible;
      if (shown) await expect(page.locator(".local")).toBeVisible();
      else await expect(page.locator(".local")).toBeHidden();
      // The hold button itself stays, with its eye icon.
      await expect(page.locator(".hold svg")).toBeVisible();
      expect(await style(page, ".zoomslider", "width")).toBe(slider);
      expect(await style(page, ".preset", "min-height")).toBe(row);
    });
  }

  test("draws the select knob over the face and bands the sliders from the inline variables", async ({ page }) => {
    await page.goto("/");
    for (const sel of [".cat", '.formats select[aria-label="Export quality"]']) {
      const image = await style(page, sel, "background-image");
      expect(image).toMatch(/^url\("data:image\/svg\+xml,.*"\), linear-gradient\(/);
      expect(await style(page, sel, "background-repeat")).toMatch(/^no-repeat/);
      expect(await style(page, sel, "appearance")).toBe("none");
    }
    const highlights = page.getByRole("slider", { name: "Highlights", exact: true });
    expect(await highlights.evaluate((el) => [el.style.getPropertyValue("--lo"), el.style.getPropertyValue("--hi")])).toEqual(["35.5%", "50%"]);
    await page.locator(".control").first().screenshot({ path: join(artifacts, "slider-exposure.png") });
    await page.locator(".control").nth(2).screenshot({ path: join(artifacts, "slider-highlights.png") });
  });
});

test.describe("sheets and toast", () => {
  test("About and Help open from the menu and look right", async ({ page }) => {
    await fakeShell(page, "main");
    await page.goto("/");
    await expect(page.locator(".roundbtn.big")).toBeVisible();
    await emit(page, "qrvn-menu", "about");
    const about = page.getByRole("dialog");
    await expect(about.locator(".qrvn-about-ver")).toHaveText("Version 1.0.0");
    await shot(page, "sheet-about.png");
    expect(await style(page, ".qrvn-fine", "font-size")).toBe("11.5px");
    expect(await style(page, ".qrvn-about-credit", "margin-top")).toBe("14px");
    expect(await style(page, ".qrvn-about-icon img", "width")).toBe("96px");
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await emit(page, "qrvn-menu", "help");
    await expect(page.getByRole("dialog")).toHaveClass("qrvn-sheet qrvn-sheet-wide");
    await shot(page, "sheet-help.png");
    expect(await style(page, ".qrvn-sheet", "width")).toBe("760px");
  });

  test("a sheet taller than the window scrolls inside itself, with the toast above it", async ({ page }) => {
    await page.setViewportSize({ width: 1000, height: 480 });
    await fakeShell(page, "main");
    await page.goto("/");
    // The editor listens for the menu once it is on screen, after its face has loaded.
    await expect(page.locator(".worktop .kicker")).toBeVisible();
    await emit(page, "qrvn-menu", "help");
    const sheet = page.locator(".qrvn-sheet");
    await expect(sheet).toBeVisible();
    const box = await sheet.evaluate((el) => {
      const r = el.getBoundingClientRect();
      el.scrollTop = 50;
      return { top: r.top, bottom: r.bottom, scrolled: el.scrollTop, tall: el.scrollHeight > el.clientHeight };
    });
    expect(box).toEqual({ top: 24, bottom: 480 - 24, scrolled: 50, tall: true });
    expect(await page.evaluate(() => document.scrollingElement!.scrollTop)).toBe(0);

    await emit(page, "qrvn-notice", "Spread across 2 displays.");
    const toast = page.locator(".qrvn-toast[role=status]");
    await expect(toast).toHaveText("Spread across 2 displays.");
    const onTop = await toast.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { hit: el.contains(hit), bottomGap: innerHeight - r.bottom, centred: Math.abs(r.left + r.width / 2 - innerWidth / 2) < 1 };
    });
    expect(onTop).toEqual({ hit: true, bottomGap: 26, centred: true });
    await shot(page, "sheet-help-short-window-toast.png");
  });
});

test.describe("panel windows", () => {
  for (const [which, width] of [["looks", 320], ["develop", 340]] as const) {
    test(`the detached ${which} panel fills its ${width} px window`, async ({ page }) => {
      await page.setViewportSize({ width, height: 820 });
      await fakeShell(page, `panel-${which}`, panelState);
      await page.goto("/");
      const root = page.locator(`.detached.detached-${which}`);
      await expect(root).toBeVisible();
      await page.waitForTimeout(100);
      await shot(page, `panel-${which}-${width}.png`);
      const panel = await page.locator(".detached > .bezel").evaluate((el) => {
        const r = el.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];
      });
      // The 920 px rules would make the Look Library 380 high; the panel window overrides them.
      expect(panel).toEqual([8, 8, width - 16, 820 - 16]);
      if (which === "looks") expect(await style(page, ".preset", "min-height")).toBe("54px");
    });
  }
});
