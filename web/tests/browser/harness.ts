// One built site, served under the program's policy, and Debian's Chromium,
// shared by the browser test files: each file starts it in beforeAll and
// opens its pages at the window's minimum size.
import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { build } from "vite";

import { serveSite, type SiteServer } from "./server";
import { siteFolder } from "./vite.config";

export const SHOTS = fileURLToPath(new URL("../../test-results/screenshots/", import.meta.url));
const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

/** The window's minimum size. */
export const MIN_WINDOW = { width: 800, height: 600 };

export type Opened = { page: Page; problems: string[]; fonts: string[] };

/** A site to build and serve: its build configuration, its root when that does not say, and where the build lands. */
export type Site = { configFile: string; root?: string; folder: string };

/** The program's page with the test pages beside it. */
export const TEST_SITE: Site = { configFile: fileURLToPath(new URL("./vite.config.ts", import.meta.url)), folder: siteFolder };

export class Harness {
  private site!: SiteServer;
  private browser!: Browser;
  private context: BrowserContext | undefined;

  constructor(private readonly built: Site = TEST_SITE) {}

  async start(): Promise<void> {
    await build({
      configFile: this.built.configFile,
      root: this.built.root,
      logLevel: "warn",
      build: { outDir: this.built.folder, emptyOutDir: true },
    });
    await mkdir(SHOTS, { recursive: true });
    this.site = await serveSite(this.built.folder);
    this.browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update"],
    });
  }

  async stop(): Promise<void> {
    await this.browser?.close();
    await this.site?.close();
  }

  /** Closes the page that the last test opened. */
  async closePage(): Promise<void> {
    await this.context?.close();
    this.context = undefined;
  }

  /**
   * Opens a page of the built site, granted the given permissions, with the
   * script `before` run ahead of the page's own; every console error (the
   * policy's refusals among them) and every font fetched is collected.
   */
  async open(path: string, forcedColors = false, permissions: string[] = [], before?: () => void): Promise<Opened> {
    this.context = await this.browser.newContext({ viewport: MIN_WINDOW });
    if (permissions.length > 0) await this.context.grantPermissions(permissions, { origin: this.site.origin });
    const page = await this.context.newPage();
    if (before !== undefined) await page.addInitScript(before);
    if (forcedColors) await page.emulateMedia({ forcedColors: "active" });
    const problems: string[] = [];
    const fonts: string[] = [];
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(message.text());
    });
    page.on("pageerror", (error) => problems.push(error.message));
    page.on("request", (request) => {
      if (request.url().endsWith(".woff2")) fonts.push(new URL(request.url()).pathname);
    });
    await page.goto(`${this.site.origin}${path}`);
    await page.evaluate(() => document.fonts.ready);
    return { page, problems, fonts };
  }
}

/**
 * An init script for the program's own page outside the program: a shell
 * that takes every call and never answers, which keeps the page on its
 * splash.
 */
export function silentShell(): void {
  document.addEventListener("tessary:call", (event) => event.preventDefault());
}

/**
 * Settles once the page's transitions and entrance animations have ended; one
 * that a newer one replaced has ended too. Animations that follow scrolling
 * or run without end are left out.
 */
export function still(page: Page): Promise<unknown> {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.timeline === document.timeline)
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
}
