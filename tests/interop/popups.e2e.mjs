// What the program's windows open while live stays out of what viewers get: on a desktop of the
// run's own (Xvfb, openbox), the real program goes live to the loopback test relay; then the
// pointer rests on the live panel's Pause button until its tooltip shows, and the chat's Files
// tab opens the file chooser "Share files with your audience". Both are on the screen (the
// sharer's screenshots differ where they are) and in no picture a viewer decodes (the same area
// of the viewer's pictures stays as it was). Behind them stands a still, white terminal full of
// text, so that anything of theirs would show. A small clock in a corner away from them redraws
// every 100 ms and is kept above the terminal: a screen that changes nowhere else gives the
// encoder nothing to send, and each popup must be judged on pictures that came while it was up.
// The floating windows themselves, at rest and dimmed, are read off the sharer's screen too: the
// chat's body shows none of the terminal's text through it, and the panel's running clock does
// not pile its digits up over a dozen seconds.
// With "composited" last, a compositing manager (xcompmgr) runs, and the popups are see-through
// windows of their own kind.
// Usage: node --experimental-websocket popups.e2e.mjs PROGRAM FAKE_SERVICE RELAY WORK_DIR PROBE
// [composited] (inside a session bus of its own). Exit 77 skips.
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";

import { driveOnLocalService, goLiveAnswers, liveRun, needs, privateDesktop, sleep, startRelay, until, writeAnswers } from "../kit/e2e.mjs";
import { decodeGroups, followAnnounced, loadMoq, readPgm, recordRendition, renditions } from "./viewer.mjs";

const [program, fakeBin, relayBin, workDir, probeBin, mode] = process.argv.slice(2);
const composited = mode === "composited";
needs({ bus: true, tools: [...(composited ? ["xcompmgr"] : []), "Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "xterm", "wmctrl", "import", "convert", "WebKitWebDriver", "gnome-keyring-daemon"] });
const Moq = await loadMoq();

const run = promisify(execFile);
const USER = { id: "usr_pop", email: "pia.pop@example.com", name: "Pia Pop" };
const HOST_TOKEN = "host-pop-5ecret";
const SCREEN = { w: 1920, h: 1080 };
// The clock's corner: left out of every comparison, it changes on its own.
const CLOCK = { x: 0, y: 1000, w: 320, h: 80 };
// Pixels of the clock's corner that differ clearly between two grey pictures of the screen.
function clockTicks(a, b) {
  let n = 0;
  for (let y = CLOCK.y; y < CLOCK.y + CLOCK.h; y++)
    for (let x = CLOCK.x; x < CLOCK.x + CLOCK.w; x++) n += Math.abs(a.pixels[y * a.width + x] - b.pixels[y * a.width + x]) > 64;
  return n;
}

// Pixels of `box` (screen coordinates, clipped) where two grey pictures of the screen differ
// clearly, leaving out the clock and `skip` (the pointer's spot). Pictures may be scaled.
function differing(a, b, box, skip) {
  const scale = a.width / SCREEN.w;
  const inside = (x, y, r) => r && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
  let n = 0;
  for (let y = Math.max(0, box.y); y < Math.min(SCREEN.h, box.y + box.h); y += 2) {
    for (let x = Math.max(0, box.x); x < Math.min(SCREEN.w, box.x + box.w); x += 2) {
      if (inside(x, y, CLOCK) || inside(x, y, skip)) continue;
      const i = Math.floor(y * scale) * a.width + Math.floor(x * scale);
      n += Math.abs(a.pixels[i] - b.pixels[i]) > 64;
    }
  }
  return n;
}

// The box around the pixels where two pictures of the screen differ outside `skip`, or null.
function changedBox(a, b, skip) {
  let box = null;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      if (Math.abs(a.pixels[y * a.width + x] - b.pixels[y * a.width + x]) <= 64) continue;
      if (x >= CLOCK.x && x < CLOCK.x + CLOCK.w && y >= CLOCK.y) continue;
      if (x >= skip.x && x < skip.x + skip.w && y >= skip.y && y < skip.y + skip.h) continue;
      box = box ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) } : { x0: x, y0: y, x1: x, y1: y };
    }
  }
  return box && { x: box.x0, y: box.y0, w: box.x1 - box.x0 + 1, h: box.y1 - box.y0 + 1 };
}

await liveRun("popups", workDir, async ({ check, home, env, processes, atEnd }) => {
  process.on("exit", () => processes.endAll());
  env.DISPLAY = await privateDesktop(processes);
  const x = (cmd, args) => run(cmd, args, { env, maxBuffer: 1 << 26 }).then((r) => r.stdout);
  if (composited) processes.run("xcompmgr", []);
  // The sharer's screen in grey, full size (what the X server shows; no pointer in it).
  let shots = 0;
  async function screenNow() {
    const name = join(home, `screen-${shots++}`);
    await x("import", ["-window", "root", `${name}.png`]);
    await x("convert", [`${name}.png`, "-colorspace", "gray", "-depth", "8", `${name}.pgm`]);
    return readPgm(`${name}.pgm`);
  }

  // The window titled `title` once it is on the screen.
  const mapped = (title) =>
    until(`the window "${title}" on the screen`, async () => (await x("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => "")).trim().split("\n")[0] || null, 30000);
  processes.run("xterm", ["-T", "under the popups", "-geometry", "236x60+0+0", "-bg", "white", "-fg", "black", "-fa", "Monospace", "-fs", "10", "-e", "sh", "-c", 'for i in $(seq 10 60); do printf "%236s\\n" "$i the terminal under the floating windows says this, and says it again, and again, until the line is full: $i"; done; sleep 3600']);
  await mapped("under the popups");
  // Started once the terminal is up and then kept above it: a clock mapped first would end up
  // under it on a machine that maps the terminal late, and the screen would then stand still.
  processes.run("xterm", ["-T", "the clock", "-geometry", `30x3+${CLOCK.x}-0`, "-fa", "Monospace", "-fs", "10", "-e", "sh", "-c", "while :; do date +%s.%N; sleep 0.1; done"]);
  const clockId = await mapped("the clock");
  await x("wmctrl", ["-i", "-r", clockId, "-b", "add,above"]);
  {
    const first = await screenNow();
    let ticks = 0;
    await until("the clock changing on the screen", async () => (ticks = clockTicks(first, await screenNow())) > 0, 30000).catch(() => {});
    check(ticks > 0, "the clock in the corner changes on the sharer's screen by itself", `${ticks} pixels changed`);
  }

  const { port: relayPort } = await startRelay(processes, relayBin);
  const base = "http://127.0.0.1:8787";
  const scriptFile = join(home, "service.json");
  writeAnswers(scriptFile, [
    ...goLiveAnswers({ base, user: USER, token: "tok_pop", id: "s-pop", password: "pw-pop", hostToken: HOST_TOKEN, relayPort, grant: "POP-SECRET-GRANT", broadcast: "e2e/pop.hang" }),
    { method: "GET", path: "/api/sessions/s-pop/files", body: [] },
    { token: HOST_TOKEN, room: [{ type: "chat_history", enabled: true, messages: [] }] },
  ]);
  const driver = await driveOnLocalService(processes, {
    fakeBin,
    program,
    script: scriptFile,
    record: join(home, "requests.jsonl"),
    env: { ...env, VELLORA_API_URL: base },
    atEnd,
    hide: [HOST_TOKEN],
  });
  const page = (script, ...args) => driver.run(script, ...args);

  async function pageWindow(title) {
    const [w, h] = await page(`arguments[0]([window.innerWidth, window.innerHeight])`);
    return until(`the X window "${title}" of ${w}x${h}`, async () => {
      const ids = (await x("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => "")).trim().split("\n").filter(Boolean);
      for (const id of ids) {
        const g = await x("xdotool", ["getwindowgeometry", id]);
        const m = /Position: (-?\d+),(-?\d+).*\n.*Geometry: (\d+)x(\d+)/s.exec(g);
        if (m && Number(m[3]) === w && Number(m[4]) === h) return { id, x: Number(m[1]), y: Number(m[2]), w, h };
      }
      return null;
    });
  }
  // The middle of the element (CSS selector or a button's accessible name) on the screen.
  async function whereIs(title, find) {
    const win = await pageWindow(title);
    const rect = await until(`the element ${JSON.stringify(find)}`, () =>
      page(
        `const find = ${JSON.stringify(find)};
        const el = document.querySelector(find.css ?? "_") ?? [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === find.name || b.textContent.trim() === find.name || (find.text && b.textContent.includes(find.text)));
        if (!el) { arguments[0](null); return; }
        const r = el.getBoundingClientRect();
        arguments[0]({ x: r.x + r.width / 2, y: r.y + r.height / 2 });`,
      ),
    );
    return [Math.round(win.x + rect.x), Math.round(win.y + rect.y)];
  }
  async function clickOn(title, find) {
    const at = await whereIs(title, find);
    await x("xdotool", ["mousemove", "--sync", String(at[0]), String(at[1])]);
    await sleep(150);
    await x("xdotool", ["mousedown", "1"]);
    await sleep(120);
    await x("xdotool", ["mouseup", "1"]);
    return at;
  }

  check((await driver.signIn(USER)) === "ok", "signed in");
  await driver.shows("the Stream tab", "What would you like to stream?", 30000);
  await until("the screen chosen", () => page(`arguments[0](document.querySelectorAll('[role="checkbox"][aria-checked="true"]').length === 1)`));
  await clickOn("Vellora", { name: "Go live" });
  await driver.shows("the invitation", "Invite people, then go live", 30000);
  await clickOn("Vellora", { name: "Copy invitation & go live" });
  await driver.shows("the live view", "Stop streaming", 30000);

  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${relayPort}/`));
  atEnd(() => viewer.close());
  const announced = followAnnounced(Moq, viewer);
  await until("the screen announced", () => announced.active.has("e2e/pop.hang"), 30000);
  const broadcast = viewer.consume(Moq.Path.from("e2e/pop.hang"));
  const [track] = Object.keys(await renditions(broadcast));
  const reading = recordRendition(broadcast, track);
  const pictures = () => reading.snapshot().flatMap((g) => g.units);
  await until("the viewer's first pictures", () => pictures().length >= 8, 30000).catch(() => {});

  // The tooltip of the panel's Pause button.
  await driver.windowLabelled("panel");
  await driver.shows("the live panel", "LIVE", 30000).catch(() => {});
  const pause = await whereIs("Vellora", { name: "Pause" });
  await x("xdotool", ["mousemove", "--sync", String(pause[0]), String(pause[1] - 30)]);
  await sleep(1500);
  const beforeTip = await screenNow();
  const tipFrom = Date.now();
  const panel = await pageWindow("Vellora");
  let tip = null;
  let nudge = 0;
  await until(
    "the tooltip on the screen",
    async () => {
      // A few small moves: the page names the tooltip only after the pointer came over the button.
      nudge = 1 - nudge;
      await x("xdotool", ["mousemove", "--sync", String(pause[0] + nudge), String(pause[1])]);
      await sleep(700);
      tip = changedBox(beforeTip, await screenNow(), panel);
      return tip;
    },
    15000,
  ).catch(() => {});
  check(tip !== null, "the panel's tooltip is on the sharer's screen", tip ? `${tip.w}x${tip.h} at ${tip.x},${tip.y}` : "");
  await sleep(2500);
  const tipTo = Date.now();
  const pointerSpot = { x: pause[0] - 40, y: pause[1] - 40, w: 80, h: 80 };
  // The panel and the chat as the sharer sees them at rest, kept beside the run for a look.
  await x("xdotool", ["mousemove", "--sync", "5", "5"]);
  await sleep(1500);
  await x("import", ["-window", "root", join(workDir, `windows-live-${mode ?? "plain"}.png`)]).catch(() => {});

  // The dimmed panel's clock: the ink of its digits stays what one reading of it needs.
  const clock = await page(`const e = [...document.querySelectorAll("span")].find((s) => /^(\\d+:)?\\d\\d:\\d\\d$/.test(s.textContent)); const r = e.getBoundingClientRect(); arguments[0]({ x: Math.floor(r.x), y: Math.floor(r.y), w: Math.ceil(r.width), h: Math.ceil(r.height) });`);
  const clockBox = { x: panel.x + clock.x, y: panel.y + clock.y, w: clock.w, h: clock.h };
  const ink = (picture) => {
    const at = (x, y) => picture.pixels[y * picture.width + x];
    const ground = at(clockBox.x - 3, clockBox.y + Math.floor(clockBox.h / 2));
    let n = 0;
    for (let y = clockBox.y; y < clockBox.y + clockBox.h; y++) for (let x = clockBox.x; x < clockBox.x + clockBox.w; x++) n += Math.abs(at(x, y) - ground) > 40;
    return n;
  };
  const inkFirst = ink(await screenNow());
  await sleep(12000);
  const inkLater = ink(await screenNow());
  check(inkFirst > 0 && inkLater <= inkFirst * 1.5 + 10 && inkLater >= inkFirst * 0.6 - 10, "the dimmed panel's clock draws each second over a clean ground", `ink ${inkFirst} then ${inkLater} pixels`);

  // The chat's body over the terminal's text: one even colour, nothing of the text through it.
  await driver.windowLabelled("chat");
  const chat = await pageWindow("Vellora chat");
  const still = await screenNow();
  const band = { x: chat.x + 24, y: chat.y + Math.floor(chat.h * 0.2), w: chat.w - 48, h: Math.floor(chat.h * 0.15) };
  const values = [];
  for (let y = band.y; y < band.y + band.h; y += 2) for (let x = band.x; x < band.x + band.w; x += 2) values.push(still.pixels[y * still.width + x]);
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const off = values.filter((v) => Math.abs(v - median) > 24).length;
  check(off <= values.length / 200, "the chat's body shows nothing of what lies under it", `${off} of ${values.length} pixels off its grey ${median}`);
  await driver.windowLabelled("panel");

  // The file chooser of the chat's Files tab.
  await driver.windowLabelled("chat");
  await clickOn("Vellora chat", { css: '[role="tab"]:nth-child(2)' });
  await sleep(500);
  await x("xdotool", ["mousemove", "--sync", "5", "5"]);
  await sleep(1000);
  const beforeDialog = await screenNow();
  await clickOn("Vellora chat", { text: "Drop files here, or choose them" }).catch(() => {});
  await x("xdotool", ["mousemove", "--sync", "5", "5"]);
  const dialogFrom = Date.now();
  const dialogId = await until("the file chooser", async () => (await x("xdotool", ["search", "--onlyvisible", "--name", "^Share files with your audience$"]).catch(() => "")).trim().split("\n")[0] || null, 20000).catch(() => null);
  let dialog = null;
  if (dialogId) {
    const g = await x("xwininfo", ["-id", dialogId]);
    const num = (re) => Number(re.exec(g)?.[1] ?? 0);
    dialog = { x: num(/Absolute upper-left X:\s+(-?\d+)/), y: num(/Absolute upper-left Y:\s+(-?\d+)/), w: num(/Width:\s+(\d+)/), h: num(/Height:\s+(\d+)/) };
  }
  await sleep(2500);
  const onScreen = dialog ? differing(beforeDialog, await screenNow(), dialog, null) : 0;
  check(dialog !== null && onScreen > 2000, "the file chooser is on the sharer's screen", dialog ? `${dialog.w}x${dialog.h} at ${dialog.x},${dialog.y}, ${onScreen} pixels changed` : "");
  await sleep(1500);
  const dialogTo = Date.now();
  if (dialogId) await x("xdotool", ["key", "--window", dialogId, "Escape"]).catch(() => {});

  // Every picture the viewer decoded while they were up, against the last one before them.
  const units = (await decodeGroups(probeBin, await reading.stop(), join(home, "pictures"))).filter((u) => u.picture);
  const lastBefore = (t) => units.filter((u) => u.at < t).at(-1);
  const during = (from, to) => units.filter((u) => u.at > from + 500 && u.at < to);
  const worst = (from, to, box, skip) => {
    const base = lastBefore(from);
    if (!base || !box) return null;
    const a = readPgm(base.picture);
    return Math.max(0, ...during(from, to).map((u) => differing(a, readPgm(u.picture), box, skip)));
  };
  const tipSeen = worst(tipFrom, tipTo, tip, pointerSpot);
  check(during(tipFrom, tipTo).length > 0 && tipSeen !== null && tipSeen < 20, "no viewer's picture shows the tooltip", `${during(tipFrom, tipTo).length} pictures, at most ${tipSeen} pixels changed there`);
  const dialogSeen = worst(dialogFrom, dialogTo, dialog, null);
  check(during(dialogFrom, dialogTo).length > 0 && dialogSeen !== null && dialogSeen < 50, "no viewer's picture shows the file chooser", `${during(dialogFrom, dialogTo).length} pictures, at most ${dialogSeen} pixels changed there`);
  await x("import", ["-window", "root", join(workDir, `popups-live-${mode ?? "plain"}.png`)]).catch(() => {});
});
