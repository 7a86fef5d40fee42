import { expect, test } from "@playwright/test";

test("the built page mounts the editor", async ({ page }) => {
  await page.goto("/");
  await expect(page).toHaveTitle("QRVN Tonalith");
  await expect(page.locator("#root .qrvn-base")).toBeVisible();
});
