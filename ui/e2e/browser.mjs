// Debian's Chromium driven by playwright-core against the built interface.
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { serve } from "./serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, "../..");
export const dist = process.env.VELLORA_UI_E2E_DIST ?? join(repo, "build/ui-e2e/dist");
export const artefacts = join(repo, "build/test-artefacts/ui");

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A button by its exact accessible name, on a page or inside a part of one.
export const button = (scope, name) => scope.getByRole("button", { name, exact: true });

// A page's start-up script: the clipboard of a headless page, whose writes succeed and are kept
// in `window.__copied` for the test to read.
export const clipboard = () => {
  window.__copied = [];
  Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t) => void window.__copied.push(t) } });
};

export async function start() {
  mkdirSync(artefacts, { recursive: true });
  const server = await serve(dist);
  // A fresh profile folder each run.
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: FLAGS });
  return {
    url: server.url,
    browser,
    async page(query = "", { width = 1280, height = 800, init } = {}) {
      const context = await browser.newContext({ viewport: { width, height } });
      if (init) await context.addInitScript(init);
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      page.errors = errors;
      await page.goto(`${server.url}/${query}`);
      return page;
    },
    shot: (page, name) => page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: true }),
    async close() {
      await browser.close();
      server.close();
    },
  };
}
