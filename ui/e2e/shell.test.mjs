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
    await page.getByRole("button", { name: /@example\./, expanded: false }).click();
    await page.getByText("Stop streaming to sign out").waitFor();
    await page.keyboard.press("Escape");

    await page.evaluate(() => window.__emit("stream-status", { session: "another", state: "error", message: "not this one" }));
    await page.evaluate(() => window.__emit("stream-status", { session: "s_live", state: "error" }));
    const banner = page.getByRole("alert");
    await banner.waitFor();
    assert.equal(await banner.innerText(), "Stream failed");
    await env.shot(page, "error-banner");
    await page.getByRole("alert").getByRole("button", { name: "Dismiss" }).click();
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

  it("cancelling a new session's invitation discards it at the back end and keeps the choices", async () => {
    const display = (n, primary) => ({ id: `monitor:${n}`, name: `Display ${n}`, width: 1920, height: 1080, primary });
    const answers = {
      ...BASE,
      live_info: null,
      list_displays: [display(1, true), display(2, false)],
      prepare_live: { id: "s_new", watch_url: "https://vellora.live/s/s_new", invite_url: "https://vellora.live/s/s_new#p=pw", password: "pw" },
      discard_prepared: null,
    };
    const page = await env.page("", { init: { content: `(${fakeShell})(${JSON.stringify(answers)})` } });
    await page.getByRole("checkbox").nth(1).click();
    await page.getByRole("switch", { name: "Replay" }).click();
    await page.getByRole("button", { name: "Go live with 2 screens" }).click();
    await page.getByRole("dialog").getByText("Invite people, then go live").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    const calls = await page.evaluate(() => window.__calls.filter((c) => /prepare|discard|go_live/.test(c[0])));
    assert.deepEqual(calls, [
      ["prepare_live", { record: false }],
      ["discard_prepared", {}],
    ]);
    assert.equal(await page.getByRole("switch", { name: "Replay" }).getAttribute("aria-checked"), "false");
    assert.equal(await page.getByRole("checkbox", { checked: true }).count(), 2);
    assert.deepEqual(page.errors, []);
  });
});

// The element that has the focus: its name and whether anything shows that it has it.
function focused() {
  const e = document.activeElement;
  if (!e || e === document.body) return { name: "(the page)", visible: false };
  const style = getComputedStyle(e);
  const outline = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
  const ring = /rgb\(\d+, \d+, \d+\) 0px 0px 0px [1-9]/.test(style.boxShadow);
  const name = e.getAttribute("aria-label") || e.labels?.[0]?.innerText || (e.innerText || "").trim().split("\n")[0];
  return { name, visible: outline || ring };
}

// Presses Tab until the focus is back where it started: the names of the stops on the way.
async function tabRound(page, shift = false) {
  const start = await page.evaluate(focused);
  const stops = [];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press(shift ? "Shift+Tab" : "Tab");
    const now = await page.evaluate(focused);
    assert.ok(now.visible, `no focus shows on "${now.name}" after ${JSON.stringify(stops)}`);
    if (now.name === start.name) return stops;
    stops.push(now.name);
  }
  assert.fail(`Tab never came back to "${start.name}": ${JSON.stringify(stops)}`);
}

describe("by keyboard inside a shell", () => {
  const WRONG = "That code isn't right. Check it and try again.";

  it("signs in step by step, keeps the block still when an error shows, and comes back to the address", async () => {
    const answers = { ...BASE, account: null, send_code: null, sign_in: { refuse: WRONG } };
    const page = await env.page("", { init: { content: `(${fakeShell})(${JSON.stringify(answers)})` } });
    await page.getByRole("heading", { name: "Sign in to Vellora" }).waitFor();
    assert.equal((await page.evaluate(focused)).name, "Your email address");
    // The logo heads the block rather than standing apart in a corner.
    const logo = await page.getByRole("img", { name: "Vellora" }).boundingBox();
    const heading = await page.getByRole("heading", { name: "Sign in to Vellora" }).boundingBox();
    assert.ok(Math.abs(logo.x + logo.width / 2 - (heading.x + heading.width / 2)) < 2, JSON.stringify({ logo, heading }));
    assert.ok(heading.y - (logo.y + logo.height) < 48, JSON.stringify({ logo, heading }));

    await page.keyboard.type("kim@example.com");
    await page.keyboard.press("Enter");
    const check = page.getByRole("heading", { name: "Check your email" });
    await check.waitFor();
    assert.equal((await page.evaluate(focused)).name, "The six-digit code");
    const before = await check.boundingBox();
    await page.keyboard.type("123456");
    await page.keyboard.press("Enter");
    await page.getByText(WRONG).waitFor();
    assert.deepEqual(await check.boundingBox(), before);
    assert.equal((await page.evaluate(focused)).name, "The six-digit code");
    await env.shot(page, "sign-in-wrong-code");

    // Disabled buttons are passed over; past the last stop Tab comes back to the first.
    assert.deepEqual(await tabRound(page), ["Use a different address", "Your name"]);
    await page.keyboard.press("Tab");
    assert.equal((await page.evaluate(focused)).name, "Use a different address");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Sign in to Vellora" }).waitFor();
    assert.equal((await page.evaluate(focused)).name, "Your email address");
    assert.deepEqual(page.errors, []);
  });

  it("reaches every control of the signed-in frame with the focus showing, the profile menu's too", async () => {
    const answers = { ...BASE, account: { id: "u1", email: "kim@example.com", name: "Kim" } };
    const page = await env.page("", { init: { content: `(${fakeShell})(${JSON.stringify(answers)})` } });
    await page.getByRole("button", { name: "Stream" }).waitFor();
    await page.keyboard.press("Tab");
    assert.equal((await page.evaluate(focused)).name, "Stream");
    // Without devices the switches cannot be turned on, but they are still reached.
    const round = await tabRound(page);
    assert.deepEqual(round, ["Scheduled", "Sessions", "Kim kim@example.com", "Main display", "Microphone", "Camera", "Replay", "Go live"]);
    assert.deepEqual(await tabRound(page, true), [...round].reverse());

    for (let i = 0; i < 6; i++) await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Your profile" }).waitFor();
    assert.equal((await page.evaluate(focused)).name, "Name");
    const menu = await tabRound(page);
    const signOut = menu.indexOf("Sign out");
    assert.ok(signOut > 0 && menu[signOut + 1] === "Main display", JSON.stringify(menu));
    assert.ok(menu.includes("Add a photo") && menu.includes("Stream"), JSON.stringify(menu));
    await env.shot(page, "profile-by-keyboard");
    assert.deepEqual(page.errors, []);
  });
});
