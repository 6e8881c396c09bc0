import { afterAll, afterEach, beforeAll, test } from "vitest";

import { Harness, SHOTS } from "./harness";

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

const PAGE = "/tests/root/index.html";

test("scratch", { timeout: 120000 }, async () => {
  for (const c of ["signedOut", "firstRun", "pages", "failed", "loading", "due"]) {
    const { page, problems } = await harness.open(`${PAGE}?case=${c}&update=waiting`);
    await page.waitForTimeout(500);
    await page.screenshot({ path: `${SHOTS}scratch-${c}.png`, fullPage: true });
    console.log(c, problems);
    if (c === "pages") {
      await page.getByRole("button", { name: "Settings" }).click();
      await page.waitForTimeout(500);
      await page.screenshot({ path: `${SHOTS}scratch-settings.png`, fullPage: true });
    }
    await harness.closePage();
  }
});
