// The main window inside a stand-in shell: the page talks to it through the shell object, and
// the test plays the back end's events.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { start } from "./browser.mjs";

let env;
before(async () => {
  env = await start();
});
after(() => env?.close());

// Runs in the page before its own script: a shell whose commands answer from a table.
function fakeShell(answers) {
  const listeners = {};
  window.__calls = [];
  window.__emit = (event, payload) => (listeners[event] ?? []).forEach((h) => h(payload));
  window.__VELLORA_SHELL__ = {
    label: "main",
    invoke(command, args) {
      window.__calls.push([command, args]);
      if (command in answers) {
        const a = answers[command];
        return a && a.refuse ? Promise.reject(a.refuse) : Promise.resolve(a);
      }
      return new Promise(() => {});
    },
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {});
    },
    startDragging: () => Promise.resolve(),
  };
}

const LIVE = {
  id: "s_live",
  watch_url: "https://vellora.live/s/s_live",
  invite_url: "https://vellora.live/s/s_live#p=pw",
  host_url: "https://vellora.live/s/s_live#host=t",
  password: "pw",
  started_at: 1765960000000,
  record: true,
  mic: true,
  camera: false,
  paused: false,
  redact: false,
  screens: [null],
};

const BASE = {
  account: { id: "u1", email: "kim@example.com", name: '<img src=x onerror="window.__owned=1">Kim' },
  environment: { target: "production", base: "https://vellora.live", switchable: false },
  list_displays: [],
  check_update: null,
  list_microphones: { devices: [] },
  list_cameras: { devices: [] },
  scheduled_sessions: [],
  profile: { name: "Kim", headline: null, photo: null },
};

describe("inside a shell", () => {
  it("restores a running session, shows outside text as text, and reports a failed stream in the banner", async () => {
    const page = await env.page("", { init: { content: `(${fakeShell})(${JSON.stringify({ ...BASE, live_info: LIVE })})` } });
    await page.getByRole("button", { name: "Live" }).waitFor();
    await page.getByText('<img src=x onerror="window.__owned=1">Kim', { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.equal(await page.getByRole("button", { name: /^(Local|Production)$/ }).count(), 0);
    await page.getByRole("button", { expanded: false }).click();
    await page.getByText("Stop streaming to sign out").waitFor();
    await page.keyboard.press("Escape");

    await page.evaluate(() => window.__emit("stream-status", { session: "another", state: "error", message: "not this one" }));
    await page.evaluate(() => window.__emit("stream-status", { session: "s_live", state: "error" }));
    const banner = page.getByRole("alert");
    await banner.waitFor();
    assert.equal(await banner.innerText(), "Stream failed");
    await env.shot(page, "error-banner");
    await page.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Stream" }).waitFor();
    const calls = await page.evaluate(() => window.__calls.map((c) => c[0]));
    assert.ok(calls.includes("live_info") && calls.includes("account"));
    assert.deepEqual(page.errors, []);
  });

  it("a device error of the current session reaches the banner", async () => {
    const answers = { ...BASE, live_info: LIVE };
    const page = await env.page("", { init: { content: `(${fakeShell})(${JSON.stringify(answers)})` } });
    await page.getByRole("button", { name: "Live" }).waitFor();
    await page.evaluate(() => window.__emit("mic-error", { session: "s_live", message: "The microphone stopped." }));
    await page.evaluate(() => window.__emit("camera-error", { session: "old", message: "not this one" }));
    assert.equal(await page.getByRole("alert").innerText(), "The microphone stopped.");
  });
});
