// The sign-in's callback page as the browser gets it from the program: the
// bytes the program's build embeds (made by scripts/callback-page.mjs), each
// outcome's texts put in as the program puts them, served with the headers
// the listener sends, and loaded in Debian's Chromium. Nothing the policy
// refuses, the font and the pictures in use, the heading focused, and in
// forced colours the marks and the accent in system colours.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";

import { MIN_WINDOW, SHOTS } from "./harness";

const root = fileURLToPath(new URL("../../..", import.meta.url));

// The listener's own headers for every answer.
const HEADERS = {
  "Content-Type": "text/html; charset=utf-8",
  "Cache-Control": "no-store",
  "Content-Security-Policy":
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; frame-ancestors 'none'",
  "Referrer-Policy": "no-referrer",
  "X-Content-Type-Options": "nosniff",
};

const STEP = '<p class="step">Start again from the Tessary app.</p>';
const OUTCOMES: Record<string, { message: string; step: string; state: string }> = {
  "signed-in": { message: "You're signed in to Tessary.", step: "", state: "done" },
  cancelled: { message: "Sign-in was cancelled.", step: STEP, state: "off" },
  failed: { message: "Sign-in failed.", step: STEP, state: "needsYou" },
};

/** The template with its assets inlined: the bytes the program's build embeds. */
function embeddedTemplate(): string {
  const folder = mkdtempSync(join(tmpdir(), "callback-page-"));
  try {
    const out = join(folder, "page.cpp");
    execFileSync(process.execPath, [
      join(root, "web/scripts/callback-page.mjs"),
      join(root, "src/auth/page/callback.html"),
      join(root, "src/auth/page/icon-32.png"),
      out,
    ]);
    const source = readFileSync(out, "utf8");
    const array = source.slice(source.indexOf("{\n"), source.indexOf("};"));
    return Buffer.from([...array.matchAll(/0x([0-9a-f]{2})/g)].map((match) => parseInt(match[1]!, 16))).toString(
      "utf8",
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

let template = "";
let server: Server;
let origin = "";
let browser: Browser;

beforeAll(async () => {
  template = embeddedTemplate();
  server = createServer((request, response) => {
    const outcome = OUTCOMES[new URL(request.url ?? "/", "http://127.0.0.1").pathname.slice(1)];
    if (outcome === undefined) {
      response.writeHead(404, HEADERS).end();
      return;
    }
    const body = template
      .replaceAll("{{message}}", outcome.message)
      .replaceAll("{{step}}", outcome.step)
      .replaceAll("{{state}}", outcome.state);
    response.writeHead(200, HEADERS).end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update"],
  });
});

afterAll(async () => {
  await browser?.close();
  await new Promise<void>((resolve) => server?.close(() => resolve()));
});

async function open(outcome: string, forcedColors: boolean): Promise<{ page: Page; problems: string[] }> {
  const context = await browser.newContext({ viewport: MIN_WINDOW });
  const page = await context.newPage();
  if (forcedColors) await page.emulateMedia({ forcedColors: "active" });
  const problems: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("request", (request) => {
    if (!request.url().startsWith("data:") && !request.url().startsWith(origin)) problems.push(request.url());
  });
  await page.goto(`${origin}/${outcome}`);
  await page.evaluate(() => document.fonts.ready);
  return { page, problems };
}

test.each(Object.keys(OUTCOMES))("the %s page loads whole under its policy, its heading focused", async (outcome) => {
  const { page, problems } = await open(outcome, false);
  const seen = await page.evaluate(async () => {
    const lockup = document.querySelector<HTMLImageElement>("img.lockup")!;
    await lockup.decode();
    const icon = new Image();
    icon.src = document.querySelector<HTMLLinkElement>('link[rel="icon"]')!.href;
    await icon.decode();
    return {
      title: document.title,
      focused: document.activeElement?.tagName ?? null,
      lockup: [lockup.naturalWidth > 0, lockup.getBoundingClientRect().width > 0],
      icon: [icon.naturalWidth, icon.naturalHeight],
      font: [...document.fonts].map((face) => [face.family, face.status]),
      manrope: document.fonts.check("800 20px Manrope"),
      headingFont: getComputedStyle(document.querySelector("h1")!).fontFamily,
    };
  });
  expect(problems).toEqual([]);
  expect(seen.title).toBe(OUTCOMES[outcome]!.message);
  expect(seen.focused).toBe("H1");
  expect(seen.lockup).toEqual([true, true]);
  expect(seen.icon).toEqual([32, 32]);
  expect(seen.font).toEqual([["Manrope", "loaded"]]);
  expect(seen.manrope).toBe(true);
  expect(seen.headingFont).toMatch(/^"?Manrope"?,/);
  await page.screenshot({ path: `${SHOTS}callback-${outcome}.png` });
  await page.context().close();
});

test("in forced colours the accent and the marks take system colours, the logo keeps its own", async () => {
  const colours: Record<string, unknown> = {};
  for (const outcome of ["signed-in", "failed"]) {
    const { page, problems } = await open(outcome, true);
    colours[outcome] = await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.style.forcedColorAdjust = "none";  // as the page's own marks are
      document.body.append(probe);
      const system = (colour: string) => {
        probe.style.color = colour;
        return getComputedStyle(probe).color;
      };
      const mark = getComputedStyle(document.querySelector(".mark")!);
      return {
        accent: getComputedStyle(document.querySelector("main")!, "::before").backgroundColor === system("Highlight"),
        mark: mark.color === system(document.querySelector(".mark")!.getAttribute("data-state") === "done" ? "Highlight" : "CanvasText"),
        lockup: getComputedStyle(document.querySelector(".lockup")!).forcedColorAdjust,
        lockupPlate: getComputedStyle(document.querySelector(".lockup")!).backgroundColor,
      };
    });
    expect(problems).toEqual([]);
    await page.screenshot({ path: `${SHOTS}callback-${outcome}-forced-colors.png` });
    await page.context().close();
  }
  expect(colours).toEqual({
    "signed-in": { accent: true, mark: true, lockup: "none", lockupPlate: "rgb(22, 23, 24)" },
    failed: { accent: true, mark: true, lockup: "none", lockupPlate: "rgb(22, 23, 24)" },
  });
});
