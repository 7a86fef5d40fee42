// Files dropped on the empty stage's drop zone in a plain page: the browser
// gives the page the files themselves, and they open as chosen ones do; a
// drop of addresses alone brings nothing and asks nothing of anyone.
import { expect, test } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fixtureDir, makeFixtures } from "./fixtures/make-fixtures.mjs";

test.beforeAll(() => makeFixtures());

test("a photo dropped on the drop zone opens, and a drop of addresses alone adds nothing", async ({ page }) => {
  await page.goto("/");
  const zone = page.locator(".photo-stage button.drop");
  const links = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.setData("text/uri-list", "file:///nowhere/photo.jpg");
    return dt;
  });
  await zone.dispatchEvent("drop", { dataTransfer: links });
  await expect(page.locator(".foot .msg")).toHaveText("Import a photograph to begin editing.");
  await expect(page.locator(".thumbs .thumb")).toHaveCount(0);

  const bytes = [...readFileSync(join(fixtureDir, "IMG_0042.JPG"))];
  const files = await page.evaluateHandle((data) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(data)], "IMG_0042.JPG", { type: "image/jpeg" }));
    return dt;
  }, bytes);
  await zone.dispatchEvent("drop", { dataTransfer: files });
  await expect(page.locator(".worktop h1")).toHaveText("IMG_0042.JPG");
  await expect(page.locator(".thumbs .thumb")).toHaveCount(1);
  await expect(page.locator(".foot .msg")).toHaveText("1 photograph(s) loaded • non-destructive edits ready");
});
