// The live panel, the chat window and a pointer sheet in Chromium against the mock backend,
// which starts a simulated session of their own.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { button, clipboard, start } from "./browser.mjs";

let env;
before(async () => {
  env = await start();
});
after(() => env?.close());

describe("live panel", () => {
  it("shows the state, the replay and the switches, copies the invitation and clears on stop", async () => {
    const page = await env.page("?window=panel", { width: 504, height: 56, init: clipboard });
    await page.getByText("LIVE", { exact: true }).waitFor();
    await page.getByTitle("Replay on").waitFor();
    await page.getByText(/^\d+ FPS$/).waitFor();
    // Started 83 s before it was asked for.
    assert.match(await page.getByText(/^01:\d\d$/).textContent(), /^01:2\d$/);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)");
    await env.shot(page, "panel");

    const mic = button(page, "Mute microphone");
    assert.equal(await mic.getAttribute("aria-pressed"), "true");
    await mic.click();
    await button(page, "Unmute microphone").waitFor();
    await button(page, "Pause").click();
    await page.getByText("PAUSED").waitFor();
    assert.equal(await page.getByText(/FPS$/).count(), 0);
    await env.shot(page, "panel-paused");
    await button(page, "Copy invitation").click();
    await button(page, "Invitation copied").waitFor();
    assert.match((await page.evaluate(() => window.__copied))[0], /^Join my stream on Vellora\.\n\nhttps:\/\/vellora\.live\/s\//);

    await button(page, "Stop").click();
    await page.waitForFunction(() => document.getElementById("root").childElementCount === 0);
    assert.deepEqual(page.errors, []);
  });
});

describe("chat window", () => {
  it("sends a message, shares a picked file with progress, and folds to a pill", async () => {
    // The simulated room draws its events from Math.random: held at 0.9 it brings no new chat
    // messages; at 0.8 every tick (0.9 s) of the room brings one from a viewer.
    const steady = () => {
      window.__random = 0.9;
      Math.random = () => window.__random;
    };
    const page = await env.page("?window=chat", { width: 380, height: 640, init: steady });
    await page.getByRole("tablist", { name: "Chat and files" }).waitFor();
    await page.getByText("Will this be recorded?").waitFor();
    const field = page.getByLabel("Message everyone");
    assert.equal(await button(page, "Send").isDisabled(), true);
    await field.fill("   \n  ");
    assert.equal(await button(page, "Send").isDisabled(), true);
    await field.fill("Slides are up in a minute");
    await field.press("Enter");
    await page.getByText("Slides are up in a minute").waitFor();
    assert.equal(await field.inputValue(), "");
    await env.shot(page, "chat");

    await button(page, "Share a file").click();
    await page.getByRole("tab", { name: /^Files/ }).and(page.locator("[aria-selected=true]")).waitFor();
    await page.getByText(/^[\d.]+ [KM]B of [\d.]+ MB$/).first().waitFor();
    await env.shot(page, "chat-uploading");
    await page.getByText("handover-slides-03.pdf").waitFor();
    await page.getByText("runbooks.zip").waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => !document.body.textContent.includes(" of "), null, { timeout: 30_000 });
    await env.shot(page, "chat-files");
    await page.getByRole("tab", { name: /^Chat/ }).click();
    await page.getByText(/^You shared a file · /).first().waitFor();

    // Folded, the pill counts the viewers' messages that came since it was folded.
    const chatTab = page.getByRole("tab", { name: /^Chat/ });
    const messages = async () => Number((await chatTab.textContent()).replace(/^Chat\s*/, ""));
    const before = await messages();
    await button(page, "Fold the chat away").click();
    const pill = page.getByRole("button", { name: /Chat/ });
    await pill.waitFor();
    assert.equal(await pill.getAttribute("title"), "Open the chat. Drag to move it.");
    await page.evaluate(() => (window.__random = 0.8));
    // Stopped within the same turn that sees the second one, long before the next tick.
    await page.waitForFunction(() => {
      if (!document.querySelector("button.panel-bar")?.title.startsWith("2 new")) return false;
      window.__random = 0.9;
      return true;
    });
    assert.equal(await pill.getAttribute("title"), "2 new in the chat. Drag to move it.");
    assert.equal(await pill.getByText("2", { exact: true }).count(), 1);
    await env.shot(page, "chat-pill");
    await pill.click();
    await page.getByRole("tablist", { name: "Chat and files" }).waitFor();
    assert.equal(await messages(), before + 2);
    // Folding again starts from none.
    await button(page, "Fold the chat away").click();
    assert.equal(await pill.getAttribute("title"), "Open the chat. Drag to move it.");
    await pill.click();
    await page.getByRole("tablist", { name: "Chat and files" }).waitFor();
    assert.deepEqual(page.errors, []);
  });
});

describe("pointer sheet", () => {
  it("draws viewers' pointers and reactions on a transparent page", async () => {
    const page = await env.page("?overlay=screen.hang", { width: 960, height: 540 });
    const canvas = page.locator("canvas");
    await canvas.waitFor({ state: "attached" });
    await page.waitForFunction(
      () => {
        const c = document.querySelector("canvas");
        if (!c || c.width === 0) return false;
        const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
        return false;
      },
      null,
      { timeout: 10_000 },
    );
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("overlay-window")), true);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("canvas")).pointerEvents), "none");
    await page.waitForTimeout(1500);
    await env.shot(page, "pointer-sheet");
    assert.deepEqual(page.errors, []);
  });
});
