// The program's page as the program's own build makes it: the document the
// window loads, checked against what it must hold, and loaded under the
// program's policy in Debian's Chromium.
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";

import { afterAll, afterEach, beforeAll, expect, test } from "vitest";

import { Harness, silentShell } from "./harness";

const web = fileURLToPath(new URL("../..", import.meta.url));
const folder = `${web}test-results/page`;
const harness = new Harness({ configFile: `${web}vite.config.ts`, root: web, folder });
beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(() => harness.closePage());

test("the built index.html holds exactly the document the window expects", async () => {
  const { page, problems } = await harness.open("/", false, [], silentShell);
  const html = await readFile(`${folder}/index.html`, "utf8");
  const document_ = await page.evaluate((text) => {
    const parsed = new DOMParser().parseFromString(text, "text/html");
    const attributes = (element: Element) =>
      Object.fromEntries([...element.attributes].map((attribute) => [attribute.name, attribute.value]));
    return {
      doctype: parsed.doctype?.name ?? null,
      root: attributes(parsed.documentElement),
      head: [...parsed.head.children].map(
        (element): Record<string, string> => ({ tag: element.tagName.toLowerCase(), ...attributes(element) }),
      ),
      title: parsed.title,
      body: [...parsed.body.childNodes]
        .filter((node) => node.nodeType !== Node.TEXT_NODE || node.textContent!.trim() !== "")
        .map((node) => (node as Element).outerHTML),
      inline: parsed.querySelectorAll("script:not([src]), style, [style]").length,
    };
  }, html);

  expect(html.startsWith("<!doctype html>")).toBe(true);
  expect(document_.doctype).toBe("html");
  expect(document_.root).toEqual({ lang: "en", class: "dark" });
  expect(document_.title).toBe("Tessary");
  const asset = (ext: string) => expect.stringMatching(new RegExp(`^/assets/[\\w-]+-[\\w-]{8}\\.${ext}$`));
  expect(document_.head).toEqual([
    { tag: "meta", charset: "UTF-8" },
    { tag: "meta", name: "viewport", content: "width=device-width, initial-scale=1.0" },
    { tag: "meta", name: "color-scheme", content: "dark" },
    { tag: "title" },
    { tag: "script", type: "module", crossorigin: "", src: asset("js") },
    { tag: "link", rel: "modulepreload", crossorigin: "", href: asset("js") },
    { tag: "link", rel: "modulepreload", crossorigin: "", href: asset("js") },
    { tag: "link", rel: "modulepreload", crossorigin: "", href: asset("js") },
    { tag: "link", rel: "stylesheet", crossorigin: "", href: asset("css") },
  ]);
  expect(document_.body).toEqual(['<div id="root"></div>']);
  expect(document_.inline).toBe(0);

  // The three preloads, in order: the bundler's runtime, which the other two
  // use; the UI library; the component toolkit, which uses the UI library.
  const [runtime, ui, toolkit] = document_.head
    .filter((entry) => entry.rel === "modulepreload")
    .map((entry) => entry.href!);
  const text = async (path: string) => readFile(`${folder}${path}`, "utf8");
  const name = (path: string) => path.slice("/assets/".length);
  const [runtimeText, uiText, toolkitText] = await Promise.all([runtime!, ui!, toolkit!].map(text));
  expect(runtimeText).not.toMatch(/\bimport\b[^;]*\bfrom\s*"/);
  expect(uiText).toContain(`from"./${name(runtime!)}"`);
  expect(uiText).toContain("react-dom");
  expect(toolkitText).toContain(`from"./${name(ui!)}"`);
  expect(toolkitText).toContain("data-radix-");

  // Served under the policy, everything it names loads, and the splash shows.
  await page.getByRole("img", { name: "Tessary" }).waitFor();
  expect(problems).toEqual([]);
});
