// Going live as a person does, on a desktop of the run's own (Xvfb, openbox, a private session
// bus and keyring): the real program, signed in against the fake service, goes live from the
// Stream tab by clicks of the X pointer (xdotool; the page is only read to find where things
// are), to the loopback test relay, while an X client under the pointer sheets (xev) and a
// terminal whose clock keeps changing stand for the rest of the desktop. Then:
// - without a compositing manager the sheet stays unmapped and the screen still shows the
//   desktop; with one (xcompmgr) the sheet is mapped, left alone by the window manager, and the
//   screen still shows the desktop through it;
// - a click on the window under the sheet reaches that window;
// - the chat's Files tab answers a click;
// - the live panel's Pause and Resume answer clicks: a viewer's pictures freeze and move again;
// - "Protect credentials", switched on by a click in the main window, covers a password line a
//   terminal shows, and a password printed after it never reaches the viewer readable;
// - monitors split and joined again by RandR while the program runs reach the Stream tab, and
//   the chosen screen that went away gives way to one that is there;
// - the panel's microphone, clicked without a microphone, stays off and says why in the panel;
// - the main window brought back by the panel's expand and minimised by the window manager
//   gives the panel its place again;
// - the panel's Stop answers a click, and the session ends.
// Screenshots of these are kept in build/test-artefacts/desktop/.
// Usage: node --experimental-websocket desktop.e2e.mjs PROGRAM FAKE_SERVICE RELAY WORK_DIR PROBE
// READ_IMAGE (inside a session bus of its own). Exit 77 skips.
import { execFile } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { driveOnLocalService, goLiveAnswers, liveRun, needs, privateDesktop, sleep, startRelay, until, writeAnswers } from "../kit/e2e.mjs";
import { changedPixels, crop, decodeGroups, loadMoq, readPgm, recordRendition, renditions, writePgm } from "./viewer.mjs";
import { generate, longestRun } from "./secrets.mjs";

const [program, fakeBin, relayBin, workDir, probeBin, readImageBin] = process.argv.slice(2);
needs({
  bus: true,
  tools: ["Xvfb", "openbox", "xcompmgr", "xdotool", "xev", "xwininfo", "xprop", "xrandr", "xterm", "import", "convert", "WebKitWebDriver", "gnome-keyring-daemon"],
});
const Moq = await loadMoq();

const run = promisify(execFile);
const USER = { id: "usr_desk", email: "dana.desk@example.com", name: "Dana Desk" };
const HOST_TOKEN = "host-desk-5ecret";
// Where the stand-ins for the rest of the desktop sit: in the sheet's area, clear of the panel
// and the chat window.
const UNDER = { x: 60, y: 60, w: 320, h: 220 };
const TERMINAL = { x: 460, y: 60 };
// The terminal that shows passwords: low on the left, clear of the panel and the chat window. The
// main window may stand over it: the program's own windows are left out of the viewers' picture.
const SECRETS = { x: 40, y: 860, w: 560, h: 110 };

const artefacts = join(dirname(fileURLToPath(import.meta.url)), "../../build/test-artefacts/desktop");
mkdirSync(artefacts, { recursive: true });

const shownBefore = generate(16);
const printedAfter = generate(16);

await liveRun("desktop", workDir, async ({ check, home, env, processes, atEnd }) => {
  // Whatever ends this script, nothing it started outlives it (a display, a service on the one
  // port every run of the interface needs).
  process.on("exit", () => processes.endAll());
  env.DISPLAY = await privateDesktop(processes);
  const x = (cmd, args) => run(cmd, args, { env }).then((r) => r.stdout);

  // The stand-ins: an X client that reports the pointer presses it gets, and a terminal.
  const under = processes.run("xev", ["-geometry", `${UNDER.w}x${UNDER.h}+${UNDER.x}+${UNDER.y}`, "-name", "under-the-sheet", "-event", "button"]);
  const presses = () => (under.out.match(/^ButtonPress event/gm) ?? []).length;
  processes.run("xterm", ["-geometry", `60x12+${TERMINAL.x}+${TERMINAL.y}`, "-fa", "Monospace", "-fs", "14", "-e", "sh", "-c", "while :; do date +%s.%N; sleep 0.05; done"]);
  // A password on show from the start, and a second one printed once the run touches `printNow`.
  const printNow = join(home, "print-the-second-password");
  processes.run("xterm", [
    "-geometry", `40x3+${SECRETS.x}+${SECRETS.y}`, "-fa", "DejaVu Sans Mono", "-fs", "14", "-e", "sh", "-c",
    `printf 'password = ${shownBefore}\n'; while [ ! -e '${printNow}' ]; do sleep 0.1; done; printf 'password = ${printedAfter}\n'; exec sleep 3600`,
  ]);

  const { port: relayPort } = await startRelay(processes, relayBin);
  // The page's content policy lets the room's socket go to the loopback host at port 8787 only:
  // the fake service listens there, waiting while another run holds it.
  const base = "http://127.0.0.1:8787";
  const record = join(home, "requests.jsonl");
  const scriptFile = join(home, "service.json");
  const now = Math.floor(Date.now() / 1000);
  writeAnswers(scriptFile, [
    ...goLiveAnswers({
      base,
      user: USER,
      token: "tok_desk",
      id: "s-desk",
      password: "pw-desk",
      hostToken: HOST_TOKEN,
      relayPort,
      grant: "DESK-SECRET-GRANT",
      broadcast: "e2e/desk.hang",
    }),
    {
      method: "GET",
      path: "/api/sessions/s-desk/files",
      body: [{ id: "f-1", name: "notes.txt", size: 12, kind: "text/plain", status: "ready", created_at: now, downloads: 0 }],
    },
    { token: HOST_TOKEN, room: [{ type: "chat_history", enabled: true, messages: [] }] },
  ]);
  const driver = await driveOnLocalService(processes, {
    fakeBin,
    program,
    script: scriptFile,
    record: record,
    env: { ...env, VELLORA_API_URL: base },
    atEnd,
    hide: [HOST_TOKEN],
  });
  const page = (script, ...args) => driver.run(script, ...args);
  const shows = (what, words, ms = 30000) => driver.shows(what, words, ms);
  const windowLabelled = (label) => driver.windowLabelled(label);

  // The X window of the page the driver is on: the visible one with the title and the page's size.
  // Its place on the screen is read as xwininfo reports it: xdotool's position of a window the
  // window manager maximised is off by its frame.
  async function pageWindow(title) {
    const [w, h] = await page(`arguments[0]([window.innerWidth, window.innerHeight])`);
    return until(`the X window "${title}" of ${w}x${h}`, async () => {
      const ids = (await x("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => "")).trim().split("\n").filter(Boolean);
      for (const id of ids) {
        const info = await x("xwininfo", ["-id", id]);
        const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)?.[1]);
        if (field("Width") === w && field("Height") === h) return { id, x: field("Absolute upper-left X"), y: field("Absolute upper-left Y") };
      }
      return null;
    });
  }
  // Presses and releases the pointer's button as a hand does, held a moment, at the middle of the
  // element the CSS selector (or a button's accessible name) finds in the driver's page, once it
  // is enabled (a switch the page has not yet had the live state for is not).
  async function clickOn(title, find) {
    const win = await pageWindow(title);
    const rect = await until(`the element ${JSON.stringify(find)}`, () =>
      page(
        `const find = ${JSON.stringify(find)};
        const el = document.querySelector(find.css ?? "_") ?? [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === find.name || b.textContent.trim() === find.name);
        if (!el || el.disabled) { arguments[0](null); return; }
        const r = el.getBoundingClientRect();
        arguments[0]({ x: r.x + r.width / 2, y: r.y + r.height / 2 });`,
      ),
    );
    const at = [Math.round(win.x + rect.x), Math.round(win.y + rect.y)];
    await x("xdotool", ["mousemove", "--sync", String(at[0]), String(at[1])]);
    await sleep(150);
    await x("xdotool", ["mousedown", "1"]);
    await sleep(120);
    await x("xdotool", ["mouseup", "1"]);
    return at;
  }

  // The screen as the sharer sees it, in grey: the terminal's area is light (its background)
  // unless something black covers it.
  const terminalBrightness = async (name) => {
    const png = join(home, `${name}.png`);
    await x("import", ["-window", "root", png]);
    const pgm = join(home, `${name}.pgm`);
    await x("convert", [png, "-crop", `300x150+${TERMINAL.x + 20}+${TERMINAL.y + 40}`, "+repage", "-colorspace", "gray", "-depth", "8", pgm]);
    const picture = readPgm(pgm);
    return picture.pixels.reduce((sum, v) => sum + v, 0) / picture.pixels.length;
  };
  const sheetWindows = async () => (await x("xdotool", ["search", "--name", "^Vellora pointers$"]).catch(() => "")).trim().split("\n").filter(Boolean);
  const viewable = async (id) => /Map State: IsViewable/.test(await x("xwininfo", ["-id", id]));

  // The screen as the sharer sees it, kept for a look.
  const snapshot = (name) => x("import", ["-window", "root", join(artefacts, `${name}.png`)]).catch(() => {});

  // Signed in, then live from the Stream tab by the pointer.
  const signedIn = await driver.signIn(USER);
  check(signedIn === "ok", "signed in", signedIn);
  await shows("the Stream tab", "What would you like to stream?");
  await until("the screen chosen", () => page(`arguments[0](document.querySelectorAll('[role="checkbox"][aria-checked="true"]').length === 1)`));

  // The screen split in two by RandR while the program runs, then whole again: the display server
  // says nothing of it, yet the Stream tab follows, and the chosen screen that went away gives
  // way to the first one there.
  const cards = () => page(`arguments[0]([...document.querySelectorAll('[role="checkbox"]')].map((c) => (c.getAttribute("aria-checked") === "true" ? "*" : "") + c.textContent.replace("main screen", "").trim()))`);
  const cardsBefore = await cards();
  await x("xrandr", ["--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"]);
  await x("xrandr", ["--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"]);
  const split = await until("the split screens in the Stream tab", async () => {
    const now = await cards();
    return now.length === 2 && now.some((c) => c.endsWith("LEFT")) && now.some((c) => c.endsWith("RIGHT")) ? now : null;
  }, 20000).catch(() => cards());
  check(split.length === 2 && split.filter((c) => c.startsWith("*")).length === 1, "a monitor split while the program runs reaches the Stream tab, one of its screens chosen", `${cardsBefore.join(", ")} became ${split.join(", ")}`);
  // Their pictures come with the next round of previews.
  await until("the split screens' pictures", () => page(`arguments[0](document.querySelectorAll('[role="checkbox"] img').length === 2)`), 15000).catch(() => {});
  await snapshot("1-monitors-split");
  await x("xrandr", ["--delmonitor", "RIGHT"]);
  await x("xrandr", ["--delmonitor", "LEFT"]);
  const joined = await until("the whole screen again", async () => {
    const now = await cards();
    return now.length === 1 && now[0].startsWith("*") ? now : null;
  }, 20000).catch(() => cards());
  check(joined.length === 1 && joined[0].startsWith("*"), "the screen made whole again is the one card, chosen", joined.join(", "));
  await clickOn("Vellora", { name: "Go live" });
  await shows("the invitation", "Invite people, then go live");
  await clickOn("Vellora", { name: "Copy invitation & go live" });
  await shows("the live view", "Stop streaming");
  check(true, "live from the Stream tab by the pointer's clicks");

  // No compositing manager yet: the sheet is made but not shown, and the sharer still sees the
  // desktop.
  const sheets = await until("the pointer sheet's window", async () => ((await sheetWindows()).length ? await sheetWindows() : null));
  await until("the panel", () => x("xdotool", ["search", "--onlyvisible", "--name", "^Vellora$"]).then((o) => o.trim() !== ""));
  // The program has held the sheet back once it says why; only then does its absence tell.
  await until("the warning that the sheet stays hidden", () => /no compositing manager runs/.test(driver.output));
  check(!(await viewable(sheets[0])), "without a compositing manager the sheet is not shown");
  const bareLight = await terminalBrightness("without-compositor");
  check(bareLight > 100, "without a compositing manager the screen shows the desktop", `brightness ${bareLight.toFixed(0)}`);
  check(
    (driver.output.match(/no compositing manager runs/g) ?? []).length === 1,
    "one warning says why the sheet stays hidden",
    (driver.output.match(/.*compositing.*/g) ?? []).join(" | "),
  );

  // With a compositing manager the sheet comes, left alone by the window manager and see-through.
  processes.run("xcompmgr", []);
  await until("the sheet shown", () => viewable(sheets[0]), 20000).catch(() => {});
  const info = await x("xwininfo", ["-id", sheets[0]]);
  check(/IsViewable/.test(info), "with a compositing manager the sheet is shown");
  check(/Override Redirect State: yes/.test(info), "the window manager does not manage the sheet");
  await sleep(1500);
  const composedLight = await terminalBrightness("with-compositor");
  check(composedLight > 100, "with a compositing manager the screen shows the desktop through the sheet", `brightness ${composedLight.toFixed(0)}`);

  // A click on the window under the sheet reaches it.
  const before = presses();
  await x("xdotool", ["mousemove", "--sync", String(UNDER.x + UNDER.w / 2), String(UNDER.y + UNDER.h / 2)]);
  await x("xdotool", ["click", "1"]);
  await until("the press under the sheet", () => presses() > before, 30000).catch(() => {});
  check(presses() > before, "a click on the window under the sheet reaches it", `${presses() - before} presses`);

  // The chat's Files tab answers a click.
  await windowLabelled("chat");
  await shows("the chat", "Chat");
  await clickOn("Vellora chat", { css: '[role="tab"]:nth-child(2)' });
  await until("the Files tab", () => page(`arguments[0](document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.startsWith("Files"))`), 30000).catch(() => {});
  check(await page(`arguments[0](document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.startsWith("Files"))`), "the chat's Files tab answers a click");

  // The panel's Pause, Resume and Stop answer clicks, as a viewer sees.
  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${relayPort}/`));
  atEnd(() => viewer.close());
  const screen = viewer.consume(Moq.Path.from("e2e/desk.hang"));
  const listed = await renditions(screen);
  const [track] = Object.keys(listed);
  const reading = recordRendition(screen, track);
  const pictures = () => reading.snapshot().flatMap((g) => g.units);
  await until("pictures before the pause", () => pictures().length >= 8, 60000).catch(() => {});

  await windowLabelled("panel");
  await shows("the live panel", "LIVE");
  // No sound server runs here, so no microphone opens: the panel's switch stays off and says
  // why in the bar, and the main window agrees.
  const micOf = () => page(`window.__VELLORA_SHELL__.invoke("live_info", {}).then((i) => arguments[0](i && i.mic), () => arguments[0](null))`);
  await clickOn("Vellora", { name: "Unmute microphone" });
  const micSaid = await until("the panel saying why the microphone is off", () =>
    page(`const a = document.querySelector('[role="alert"]'); const b = [...document.querySelectorAll("button")].find((e) => /microphone/i.test(e.getAttribute("aria-label") ?? "")); arguments[0](a && /^Microphone: /.test(a.textContent) && b && b.getAttribute("aria-label") === "Unmute microphone" && b.getAttribute("aria-pressed") === "false" ? a.textContent : null)`),
  20000).catch(() => null);
  check(micSaid !== null && /^Microphone: /.test(micSaid), "the panel's microphone without a microphone stays off and says why where the switch is", String(micSaid));
  await snapshot("3-panel-microphone-refused");
  check((await micOf()) === false, "the stream's microphone is off, as the panel shows");
  // The bar's words move the panel when pressed and dragged.
  const panelBefore = await pageWindow("Vellora");
  const word = await page(`const r = [...document.querySelectorAll("span")].find((e) => e.textContent === "LIVE").getBoundingClientRect(); arguments[0]([r.x + r.width / 2, r.y + r.height / 2]);`);
  const from = [Math.round(panelBefore.x + word[0]), Math.round(panelBefore.y + word[1])];
  await x("xdotool", ["mousemove", "--sync", String(from[0]), String(from[1])]);
  await x("xdotool", ["mousedown", "1"]);
  for (let step = 1; step <= 8; step++) {
    await sleep(60);
    await x("xdotool", ["mousemove", String(from[0] - step * 10), String(from[1] - step * 5)]);
  }
  // On a busy machine the program may ask the window manager for the move only after the hand
  // has stopped: the button stays down, the pointer nudged by a pixel, until the panel follows.
  // The manager measures the move from where the button went down, so it still comes to 80.
  const to = [from[0] - 80, from[1] - 40];
  let nudge = 0;
  const following = await until("the panel following the pointer", async () => {
    nudge = 1 - nudge;
    await x("xdotool", ["mousemove", String(to[0]), String(to[1] + nudge)]);
    const now = await pageWindow("Vellora");
    return now.x !== panelBefore.x;
  }, 20000).catch(() => false);
  await sleep(300);
  await x("xdotool", ["mouseup", "1"]);
  const moved = following ? await pageWindow("Vellora") : null;
  check(moved !== null && Math.abs(panelBefore.x - moved.x - 80) <= 10, "dragging the bar's words moves the panel", moved ? `${panelBefore.x},${panelBefore.y} to ${moved.x},${moved.y}` : "it stayed");
  const stateOf = () => page(`window.__VELLORA_SHELL__.invoke("live_info", {}).then((i) => arguments[0](i && i.paused), () => arguments[0](null))`);
  await clickOn("Vellora", { name: "Pause" });
  await until("paused", async () => (await stateOf()) === true, 30000).catch(() => {});
  check((await stateOf()) === true, "the panel's Pause answers a click");
  const pausedAt = Date.now();
  await sleep(4000);
  const resumeAt = Date.now();
  await clickOn("Vellora", { name: "Resume" });
  await until("resumed", async () => (await stateOf()) === false, 30000).catch(() => {});
  check((await stateOf()) === false, "the panel's Resume answers a click");
  const resumedAt = Date.now();
  await until("pictures after the pause", () => pictures().filter((u) => u.at > resumedAt + 1000).length >= 8, 60000).catch(() => {});
  const units = await decodeGroups(probeBin, await reading.stop(), join(home, "pictures"));
  const movement = (keep) => {
    const list = [...new Set(units.filter((u) => u.picture && keep(u)).map((u) => u.picture))];
    if (list.length < 2) return 0;
    const first = readPgm(list[0]);
    return Math.max(...list.slice(1).map((p) => changedPixels(first, readPgm(p))));
  };
  // Pictures that arrive well after the pause began and before the resume was sent were encoded
  // while paused.
  check(movement((u) => u.at > pausedAt + 1500 && u.at < resumeAt) < 50, "the viewer's picture freezes while paused");
  check(movement((u) => u.at > resumedAt + 1000) > 50, "the viewer's picture moves again after the resume");

  // "Protect credentials" in the main window, by a click: the password on show is covered once
  // the screen is read, and one printed after that never reaches the viewer readable.
  const secretsReading = recordRendition(screen, track);
  // The terminal's area of a decoded picture, at the rendition's scale.
  const secretsArea = (file) => {
    const picture = readPgm(file);
    const scale = picture.width / 1920;
    const at = (v) => Math.round(v * scale);
    return crop(picture, at(SECRETS.x), at(SECRETS.y), at(SECRETS.w), at(SECRETS.h));
  };
  let reads = 0;
  const readArea = async (area) => {
    const pgm = join(home, `secrets-${reads++}.pgm`);
    writePgm(pgm, area);
    return (await run(readImageBin, [pgm], { env, maxBuffer: 1 << 20 })).stdout;
  };
  // The newest picture of the reading so far (its last group decoded), read.
  const latestReading = async () => {
    const units = await decodeGroups(probeBin, secretsReading.snapshot().slice(-1), join(home, `look-${reads}`));
    const last = units.filter((u) => u.picture).at(-1);
    return last ? readArea(secretsArea(last.picture)) : "";
  };
  const seenBefore = await until("the password's line at the viewer", async () => {
    const text = await latestReading();
    return longestRun(text, shownBefore) >= 10 ? text : null;
  }, 60000).catch(() => "");
  check(longestRun(seenBefore, shownBefore) >= 10, "the password's line reaches the viewer before protection", JSON.stringify(seenBefore));
  await clickOn("Vellora", { name: "Open Vellora" });
  // The chat window stands on top at the screen's top right, over the right end of the main
  // window's live bar, until it is folded away.
  await windowLabelled("chat");
  await clickOn("Vellora chat", { name: "Fold the chat away" });
  await windowLabelled("main");
  await shows("the live view", "Stop streaming");
  // The main window grows for the live view: the switch is found where it stands once it has.
  await until("the main window at its size", async () => {
    const [w, h] = await page(`arguments[0]([window.innerWidth, window.innerHeight])`);
    await sleep(500);
    const [w2, h2] = await page(`arguments[0]([window.innerWidth, window.innerHeight])`);
    return w === w2 && h === h2;
  });
  const protectedOf = () => page(`window.__VELLORA_SHELL__.invoke("live_info", {}).then((i) => arguments[0](i && i.redact), () => arguments[0](null))`);
  // A click that did not take (a busy machine still laying the page out) is given again, as a
  // person would; one that did is never undone by a second.
  for (let tries = 0; tries < 3 && (await protectedOf()) !== true; tries++) {
    await clickOn("Vellora", { name: "Protect credentials" });
    await until("protected", async () => (await protectedOf()) === true, 15000).catch(() => {});
  }
  check((await protectedOf()) === true, "the main window's Protect credentials answers a click");
  const coveredText = await until("the password covered", async () => {
    const text = await latestReading();
    return longestRun(text, shownBefore) < 6 ? text : null;
  }, 120000).catch(() => null);
  check(coveredText !== null, "the password on show is covered once protection is on", JSON.stringify(coveredText));
  const printedAt = Date.now();
  writeFileSync(printNow, "");
  // While the screen changes the stage holds pictures back until it has read them: on a busy
  // machine the first one after the print may take a while.
  const unitsAfter = () => secretsReading.snapshot().flatMap((g) => g.units).filter((u) => u.at > printedAt);
  await until("pictures after the print", () => unitsAfter().length >= 10 && unitsAfter().at(-1).at > printedAt + 6000, 90000).catch(() => {});
  // Every picture from the groups that went on after the print, each look of the terminal read once.
  const groups = (await secretsReading.stop()).filter((g) => g.units.at(-1).at > printedAt);
  const after = (await decodeGroups(probeBin, groups, join(home, "protected"))).filter((u) => u.picture && u.at > printedAt);
  const readings = [];
  let lastArea = null;
  for (const unit of after) {
    const area = secretsArea(unit.picture);
    if (lastArea && changedPixels(lastArea, area) < 20) continue;
    lastArea = area;
    readings.push(await readArea(area));
  }
  const worst = Math.max(0, ...readings.map((text) => longestRun(text, printedAfter)));
  check(
    readings.length > 0 && worst < 6,
    "a password printed with protection on never reaches the viewer readable",
    `${after.length} frames, ${readings.length} looks read; longest run ${worst}; last read ${JSON.stringify(readings.at(-1) ?? "")}`,
  );
  // The main window, brought back by the panel's expand, minimised by the window manager as a
  // person does from its title bar: the panel takes its place again, with the stream's controls.
  await windowLabelled("main");
  const mainWindow = await pageWindow("Vellora");
  await x("xdotool", ["windowminimize", mainWindow.id]);
  const panelBack = await until("the panel back after the minimise", async () => {
    const shown = (await x("xdotool", ["search", "--onlyvisible", "--name", "^Vellora$"]).catch(() => "")).trim().split("\n").filter(Boolean);
    return shown.length === 1 && shown[0] !== mainWindow.id ? shown[0] : null;
  }, 20000).catch(() => null);
  check(panelBack !== null, "minimising the main window while live brings the panel back");
  await windowLabelled("panel");
  await shows("the live panel", "LIVE");
  await snapshot("2-panel-back-after-minimise");
  // And once more by the panel's expand, then back to the panel by the bar's Minimize, at the
  // bar's right end, clear of the folded chat.
  await clickOn("Vellora", { name: "Open Vellora" });
  await windowLabelled("main");
  await shows("the live view", "Stop streaming");
  await clickOn("Vellora", { name: "Minimize" });
  await windowLabelled("panel");
  await shows("the live panel", "LIVE");

  // The screen as the sharer saw it after a while live, kept beside the run for a look.
  await x("import", ["-window", "root", join(workDir, "desktop-live.png")]).catch(() => {});
  await clickOn("Vellora", { name: "Stop" });
  await until("the stop at the service", () => readFileSync(record, "utf8").includes("/api/sessions/s-desk/stop"), 30000).catch(() => {});
  check(readFileSync(record, "utf8").includes("/api/sessions/s-desk/stop"), "the panel's Stop answers a click: the session ends");
  await windowLabelled("main");
  await shows("the summary", "Session ended").catch(() => {});
  check(await page(`arguments[0](document.body.innerText.includes("Session ended"))`), "the main window comes back with the summary");

  check(!/CRITICAL/.test(driver.output), "no GLib criticals", (driver.output.match(/.*CRITICAL.*/g) ?? []).slice(0, 3).join(" | "));
  check(!driver.output.includes(HOST_TOKEN) && !driver.output.includes("DESK-SECRET-GRANT"), "no secret in the output");
});
