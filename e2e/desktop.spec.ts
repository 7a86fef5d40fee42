// The editor held to the same measures in Chromium as in the application's own
// WebKitGTK window (tests/native/integration/desktop_test.cpp): the layout at
// the default, the narrow and the smallest sizes, overlapping boxes, the
// embedded face, the zoom keys with Control, one real Escape for both sheets,
// the sheets' hold on the keyboard, keyboard use of every control, the
// sliders' labels, and what can be selected.
import { expect, test, type Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { emit, fakeShell } from "./fakeShell.ts";

const artifacts = fileURLToPath(new URL("./artifacts/", import.meta.url));
const probe = readFileSync(fileURLToPath(new URL("./layout-probe.js", import.meta.url)), "utf8");

// The width of the probe's sample text at 600 100px in the embedded face;
// the application's window is held to the same figure.
const embeddedSampleWidth = 1415.6;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}
interface Measure {
  checked: number;
  overlaps: string[];
  title: { text: string; cut: boolean; lines: number };
  kicker: { lines: number; cut: boolean };
  caption: { lines: number; width: number };
  column: Box;
  tools: Box;
  toolsOverTitle: boolean;
  toolsInside: boolean;
  libraryTitleLines: number;
  firstLook: { name: string; lines: number };
  mostLookLines: number;
  developIcon: number;
  face: { loaded: boolean; body: number; display: number; embedded: number; fallback: number };
}

const measure = async (page: Page): Promise<Measure> => {
  await page.evaluate(() => document.fonts.ready);
  return page.evaluate(probe);
};

const photoFor = (name: string) => join(tmpdir(), name);
// Longer than the title column and the thumbnail at every size.
const longName = "IMG_2041-harbour-at-dusk-from-the-old-lighthouse-steps.jpg";
test.beforeAll(() => {
  mkdirSync(artifacts, { recursive: true });
  for (const name of ["IMG_2041.jpg", "IMG_2041-harbour-at-dusk.jpg", longName]) {
    const photo = photoFor(name);
    if (existsSync(photo)) continue;
    // Written aside and renamed into place: another worker may be reading it.
    const partial = `${photo}.${process.pid}.jpg`;
    execFileSync("/usr/bin/convert", ["-size", "1200x800", "gradient:#1d3557-#e76f51", "-quality", "88", partial]);
    renameSync(partial, photo);
  }
});

async function importPhoto(page: Page, name: string) {
  await page.locator('input[type="file"]').setInputFiles(photoFor(name));
  await expect(page.locator(".photo-stage.viewer canvas.viewcanvas")).toBeVisible();
  await expect(page.locator(".foot .format")).not.toHaveText("");
}

test.describe("the main window in the embedded face", () => {
  test("at 1450 x 900 the kicker, the library title and the look names keep their lines", async ({ page }) => {
    await page.goto("/");
    const m = await measure(page);
    expect(m.title).toMatchObject({ text: "Your next masterpiece starts here.", lines: 1 });
    expect(m.column.width).toBeGreaterThanOrEqual(280);
    expect(m.kicker.lines).toBe(1);
    expect(m.libraryTitleLines).toBe(1);
    expect(m.firstLook).toEqual({ name: "Orvasco \u2022 Classic Landscape", lines: 1 });
    expect(m.mostLookLines).toBeLessThanOrEqual(2);
    expect(m.developIcon).toBe(19);
    expect(m.toolsOverTitle).toBe(false);

    await importPhoto(page, "IMG_2041.jpg");
    await page.screenshot({ path: join(artifacts, "desktop-1450-photo.png") });
    const p = await measure(page);
    expect(p.title).toMatchObject({ text: "IMG_2041.jpg", cut: false });
    // Beside the title, on its row.
    expect(p.tools.top).toBeLessThan(p.column.bottom);
  });

  // [width, height, whether the view tools still stand beside the title]
  const sizes: [number, number, boolean][] = [
    [1450, 900, true],
    [1300, 900, false],
    [1190, 900, false],
    [960, 640, false],
  ];
  for (const [width, height, beside] of sizes) {
    test(`at ${width} x ${height} the title column stays readable and nothing overlaps`, async ({ page }) => {
      await page.setViewportSize({ width, height });
      await page.goto("/");
      await importPhoto(page, "IMG_2041-harbour-at-dusk.jpg");
      await page.screenshot({ path: join(artifacts, `desktop-${width}.png`) });
      const m = await measure(page);
      expect(m.column.width).toBeGreaterThanOrEqual(280);
      expect(m.kicker.lines).toBe(1);
      expect(m.caption.lines).toBeLessThanOrEqual(2);
      expect(m.toolsOverTitle).toBe(false);
      expect(m.toolsInside).toBe(true);
      expect(m.developIcon).toBe(19);
      if (beside) expect(m.tools.top).toBeLessThan(m.column.bottom);
      else expect(m.tools.top).toBeGreaterThanOrEqual(m.column.bottom);
      if (width <= 1300) expect(m.title).toMatchObject({ text: "IMG_2041-harbour-at-dusk.jpg", cut: false });
    });
  }

  test("the page is drawn in the embedded face, not the engine's fallback", async ({ page }) => {
    await page.goto("/");
    const { face } = await measure(page);
    expect(face.loaded).toBe(true);
    expect(face.body).toBeCloseTo(face.embedded, 0);
    expect(face.display).toBeCloseTo(face.embedded, 0);
    expect(Math.abs(face.fallback - face.embedded)).toBeGreaterThan(0.01 * face.embedded);
    expect(Math.abs(face.embedded - embeddedSampleWidth)).toBeLessThan(0.01 * embeddedSampleWidth);
  });

  test("the Develop Controls icon keeps its 19 px in a detached panel at its narrowest", async ({ page }) => {
    await page.setViewportSize({ width: 280, height: 700 });
    await fakeShell(page, "panel-develop", {
      v: Object.fromEntries(
        ["exposure", "contrast", "highlights", "shadows", "whites", "blacks", "warmth", "tint", "saturation", "vibrance",
          "clarity", "dehaze", "fade", "grain", "vignette", "sharpen", "cyanShadows", "goldenHighlights"].map((k) => [k, 0]),
      ),
      preset: "Orvasco \u2022 Classic Landscape",
      format: "image/jpeg",
      quality: 0.93,
      busy: false,
      hasImage: false,
    });
    await page.goto("/");
    const icon = page.locator(".adjust-title h2 svg");
    await expect(icon).toBeVisible();
    expect((await icon.boundingBox())!.width).toBe(19);
  });
});

test.describe("keys and labels", () => {
  test("Control with 0, = and - zooms the photo in a browser that is not on a Mac", async ({ page }) => {
    await page.goto("/");
    await importPhoto(page, "IMG_2041.jpg");
    const readout = page.locator(".zoomval");
    const fit = page.locator(".zoomtxt").first();
    await expect(fit).toHaveClass("zoomtxt on");
    const fitted = await readout.textContent();
    await page.keyboard.press("Control+Equal");
    await expect(fit).toHaveClass("zoomtxt");
    expect(parseInt((await readout.textContent())!)).toBeGreaterThan(parseInt(fitted!));
    await page.keyboard.press("Control+Digit1");
    await expect(readout).toHaveText("100%");
    await page.keyboard.press("Control+Minus");
    await expect(readout).toHaveText("80%");
    await page.keyboard.press("Control+Digit0");
    await expect(fit).toHaveClass("zoomtxt on");
    await expect(readout).toHaveText(fitted!);
    await expect(fit).toHaveAttribute("title", "Fit the whole photo in the view (Ctrl+0)");
  });

  test("one real Escape closes both sheets", async ({ page }) => {
    await fakeShell(page, "main");
    await page.goto("/");
    // The editor listens for the menu once it is on screen, after its face has loaded.
    await expect(page.locator(".worktop .kicker")).toBeVisible();
    await emit(page, "qrvn-menu", "about");
    await emit(page, "qrvn-menu", "help");
    // The sheet below the newest is inert, and so out of the accessibility
    // tree: both are counted as elements.
    const sheets = page.locator('[role="dialog"]');
    await expect(sheets).toHaveCount(2);
    await expect(page.locator(".qrvn-help")).toContainText("Everything is processed on this computer");
    await page.keyboard.press("Escape");
    await expect(sheets).toHaveCount(0);
  });

  test("a click on a slider's label focuses its slider, and the kinds are tabs", async ({ page }) => {
    await page.goto("/");
    await page.locator(".control label span", { hasText: /^Exposure$/ }).click();
    await expect(page.getByRole("slider", { name: "Exposure", exact: true })).toBeFocused();
    await expect(page.getByRole("tablist").getByRole("tab")).toHaveText(["120 Styles", "100 Film"]);
    await page.getByRole("tab", { name: "100 Film" }).click();
    await expect(page.getByRole("tab", { selected: true })).toHaveText("100 Film");
  });
});

test.describe("nothing drawn over anything else", () => {
  // The shell's own buttons (detach, span) stand in the title rows too.
  for (const [width, height] of [
    [960, 640],
    [1190, 800],
    [1450, 900],
    [1920, 1080],
  ]) {
    test(`at ${width} x ${height} no heading, label or control lies over another, and a cut name is its tooltip`, async ({ page }) => {
      await fakeShell(page, "main");
      await page.setViewportSize({ width, height });
      await page.goto("/");
      await expect(page.getByRole("button", { name: "Detach panel" })).toHaveCount(2);
      const empty = await measure(page);
      expect(empty.overlaps).toEqual([]);
      await importPhoto(page, longName);
      const m = await measure(page);
      // Every panel's headings and controls were looked at.
      expect(m.checked).toBeGreaterThan(60);
      expect(m.overlaps).toEqual([]);
      const title = page.locator(".worktop h1");
      expect(m.title.cut).toBe(true);
      await expect(title).toHaveAttribute("title", longName);
      await expect(page.locator(".thumb")).toHaveAttribute("title", longName);
    });
  }
});

test.describe("the keyboard", () => {
  test("About holds the keyboard: Tab, Tab, Return closes it and never reaches Import photos", async ({ page }) => {
    let choosers = 0;
    page.on("filechooser", () => choosers++);
    await fakeShell(page, "main");
    await page.goto("/");
    const search = page.locator(".search");
    await search.focus();
    await emit(page, "qrvn-menu", "about");
    await expect(page.getByRole("button", { name: "OK" })).toBeFocused();
    // Behind the sheet, nothing can be reached.
    await expect(page.locator(".topbar")).toHaveAttribute("inert", "");
    await page.keyboard.press("Tab");
    await expect(page.locator(".qrvn-about-credit a")).toBeFocused();
    await page.keyboard.press("Tab");
    await expect(page.getByRole("button", { name: "OK" })).toBeFocused();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    await expect(page.getByRole("button", { name: "OK" })).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect(search).toBeFocused();
    await expect(page.locator("[inert]")).toHaveCount(0);
    // A file chooser would have been reported by now: the sheet closed after the key.
    expect(choosers).toBe(0);
  });

  test("a Help sheet taller than the window opens at its top, with the keyboard on Done", async ({ page }) => {
    await page.setViewportSize({ width: 960, height: 480 });
    await fakeShell(page, "main");
    await page.goto("/");
    // The editor listens for the menu once it is on screen, after its face has loaded.
    await expect(page.locator(".worktop .kicker")).toBeVisible();
    await emit(page, "qrvn-menu", "help");
    await expect(page.getByRole("button", { name: "Done" })).toBeFocused();
    expect(await page.locator(".qrvn-sheet").evaluate((d) => [d.scrollHeight > d.clientHeight, d.scrollTop])).toEqual([true, 0]);
  });

  test("the look list is one Tab stop: the first develop slider is a few Tab presses from the search field", async ({ page }) => {
    await fakeShell(page, "main");
    await page.goto("/");
    await page.locator(".search").focus();
    const stops: string[] = [];
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press("Tab");
      const name = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement;
        return el.getAttribute("aria-label") || el.textContent!.trim().slice(0, 30);
      });
      stops.push(name);
      if (name === "Exposure") break;
    }
    // Category, the list, the hold button, the drop zone, add photos, detach, reset, Exposure.
    expect(stops.at(-1)).toBe("Exposure");
    expect(stops.length).toBeLessThanOrEqual(8);
    expect(stops.filter((s) => s.includes("•"))).toHaveLength(1);
  });

  test("the arrow keys move through the looks and the kinds, and Return applies a look", async ({ page }) => {
    await page.goto("/");
    const looks = page.getByRole("listbox", { name: "Looks" });
    const chosen = looks.getByRole("option", { selected: true });
    await expect(chosen).toContainText("Orvasco • Classic Landscape");
    await page.locator(".cat").focus();
    await page.keyboard.press("Tab");
    await expect(chosen).toBeFocused();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    const third = looks.getByRole("option").nth(2);
    await expect(third).toBeFocused();
    await expect(page.locator(".active-style strong")).toHaveText("Orvasco • Classic Landscape");
    await page.keyboard.press("Enter");
    await expect(page.locator(".active-style strong")).toHaveText((await third.locator("span").first().evaluate((s) => s.firstChild!.textContent))!);
    await page.keyboard.press("End");
    await expect(looks.getByRole("option").last()).toBeFocused();
    // The focus ring stands out: the ring colour, 2 px.
    const ring = await page.evaluate(() => {
      const st = getComputedStyle(document.activeElement!);
      return [st.outlineStyle, st.outlineWidth, st.outlineColor];
    });
    expect(ring).toEqual(["solid", "2px", "rgb(155, 224, 255)"]);

    await page.getByRole("tab", { name: "120 Styles" }).focus();
    await page.keyboard.press("ArrowRight");
    await expect(page.getByRole("tab", { name: "100 Film" })).toBeFocused();
    await expect(page.getByRole("tab", { selected: true })).toHaveText("100 Film");
    await expect(looks.getByRole("option")).toHaveCount(100);
    await page.keyboard.press("ArrowLeft");
    await expect(page.getByRole("tab", { selected: true })).toHaveText("120 Styles");
  });

  test("Hold for original shows the original while Space is held on it", async ({ page }) => {
    await page.goto("/");
    await importPhoto(page, "IMG_2041.jpg");
    const centre = () =>
      page.evaluate(() => {
        const c = document.querySelector("canvas.viewcanvas") as HTMLCanvasElement;
        const d = c.getContext("2d")!.getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data;
        return [...d].join(",");
      });
    // The photo's first preview is painted (opaque) before anything is changed.
    await expect.poll(centre).toMatch(/,255$/);
    const before = await centre();
    // A strong look, so that the developed preview and the original differ;
    // its render lands a moment after the input, and only then is it the developed one.
    await page.getByRole("slider", { name: "Exposure", exact: true }).fill("80");
    await expect.poll(centre).not.toBe(before);
    const developed = await centre();
    await page.locator(".hold").focus();
    await page.keyboard.down("Space");
    await expect.poll(centre).not.toBe(developed);
    const original = await centre();
    await page.keyboard.up("Space");
    await expect.poll(centre).toBe(developed);
    await page.keyboard.down("Enter");
    await expect.poll(centre).toBe(original);
    await page.keyboard.up("Enter");
    await expect.poll(centre).toBe(developed);
  });
});

test.describe("selection", () => {
  const selected = (page: Page) => page.evaluate(() => getSelection()!.toString());

  test("Ctrl+A and a drag across the panels select none of the page's own texts", async ({ page }) => {
    await page.goto("/");
    await page.locator(".worktop .kicker").click();
    await page.keyboard.press("Control+A");
    expect(await selected(page)).toBe("");
    const from = (await page.locator(".aside-title h2").boundingBox())!;
    const to = (await page.locator(".control label").first().boundingBox())!;
    await page.mouse.move(from.x + 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
    await page.mouse.up();
    expect(await selected(page)).toBe("");
  });

  test("a text field and the Help text stay selectable", async ({ page }) => {
    await fakeShell(page, "main");
    await page.goto("/");
    const search = page.locator(".search");
    await search.fill("golden");
    await search.focus();
    await page.keyboard.press("Control+A");
    expect(await search.evaluate((i: HTMLInputElement) => [i.selectionStart, i.selectionEnd])).toEqual([0, 6]);
    await emit(page, "qrvn-menu", "help");
    await page.locator(".qrvn-help > p").first().click({ clickCount: 3 });
    expect(await selected(page)).toContain("QRVN Tonalith finishes photographs");
  });
});
