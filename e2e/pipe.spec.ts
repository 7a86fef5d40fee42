// A named pipe handed to the page with a photo: reading it would wait for a
// writer that never comes, so it is refused by name at once and the photo
// beside it still opens.
import { expect, test } from "@playwright/test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { fixtureDir, makeFixtures } from "./fixtures/make-fixtures.mjs";

test.beforeAll(() => makeFixtures());

test("a named pipe chosen with a photo is refused by name and the photo opens", async ({ page }) => {
  const dir = mkdtempSync(join(tmpdir(), "tonalith-pipe-"));
  try {
    const pipe = join(dir, "pipe.jpg");
    execFileSync("/usr/bin/mkfifo", [pipe]);
    await page.goto("/");
    // Every text the status line shows, so the pipe's refusal is seen before the count replaces it.
    await page.evaluate(() => {
      const w = window as unknown as { __statuses: string[] };
      w.__statuses = [];
      const line = document.querySelector(".foot .msg")!;
      new MutationObserver(() => w.__statuses.push(line.textContent ?? "")).observe(line, { childList: true, characterData: true, subtree: true });
    });
    await page.locator('input[type="file"]').setInputFiles([pipe, join(fixtureDir, "IMG_0042.JPG")]);
    await expect(page.locator(".thumbs .thumb")).toHaveCount(1);
    await expect(page.locator(".worktop h1")).toHaveText("IMG_0042.JPG");
    await expect(page.locator(".foot .format")).toHaveText("320 × 240 px");
    await expect(page.locator(".foot .msg")).toHaveText("1 photograph(s) loaded • non-destructive edits ready");
    const statuses = await page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);
    expect(statuses[0]).toBe("Could not open pipe.jpg: Error: The file is empty or not a regular file");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
