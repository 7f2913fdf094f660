// Going live while the relay is gone, on a desktop of the run's own (Xvfb, openbox): the real
// program signs in against the fake service, whose grant names a relay that was stopped, and goes
// live by the X pointer. Nothing is published, so the live panel says CONNECTING for as long as
// the stream tries and never LIVE, and after the panel's Stop the main window's summary promises
// no replay.
// Usage: node --experimental-websocket relaygone.e2e.mjs PROGRAM FAKE_SERVICE RELAY WORK_DIR
// (inside a session bus of its own). Exit 77 skips.
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { driveOnLocalService, goLiveAnswers, liveRun, needs, privateDesktop, sleep, startRelay, until, writeAnswers } from "../kit/e2e.mjs";

const [program, fakeBin, relayBin, workDir] = process.argv.slice(2);
needs({ bus: true, tools: ["Xvfb", "openbox", "xdotool", "xprop", "WebKitWebDriver", "gnome-keyring-daemon"] });

const run = promisify(execFile);
const USER = { id: "usr_gone", email: "gil.gone@example.com", name: "Gil Gone" };
const HOST_TOKEN = "host-gone-5ecret";

await liveRun("relaygone", workDir, async ({ check, home, env, processes, atEnd }) => {
  process.on("exit", () => processes.endAll());
  env.DISPLAY = await privateDesktop(processes);
  const x = (cmd, args) => run(cmd, args, { env }).then((r) => r.stdout);

  // A relay that listened once: its port is granted, and nothing answers there any more.
  const { relay, port: relayPort } = await startRelay(processes, relayBin);
  relay.child.kill("SIGTERM");
  await relay.exited;

  const base = "http://127.0.0.1:8787";
  const record = join(home, "requests.jsonl");
  const scriptFile = join(home, "service.json");
  writeAnswers(scriptFile, [
    ...goLiveAnswers({ base, user: USER, token: "tok_gone", id: "s-gone", password: "pw-gone", hostToken: HOST_TOKEN, relayPort, grant: "GONE-SECRET-GRANT", broadcast: "e2e/gone.hang" }),
    { method: "GET", path: "/api/sessions/s-gone/files", body: [] },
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

  async function clickOn(title, name) {
    const [w, h] = await page(`arguments[0]([window.innerWidth, window.innerHeight])`);
    const win = await until(`the X window "${title}"`, async () => {
      const ids = (await x("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => "")).trim().split("\n").filter(Boolean);
      for (const id of ids) {
        const m = /Position: (-?\d+),(-?\d+).*\n.*Geometry: (\d+)x(\d+)/s.exec(await x("xdotool", ["getwindowgeometry", id]));
        if (m && Number(m[3]) === w && Number(m[4]) === h) return { x: Number(m[1]), y: Number(m[2]) };
      }
      return null;
    });
    const rect = await until(`the button ${name}`, () =>
      page(
        `const el = [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === ${JSON.stringify(name)} || b.textContent.trim() === ${JSON.stringify(name)});
        if (!el) { arguments[0](null); return; }
        const r = el.getBoundingClientRect();
        arguments[0]({ x: r.x + r.width / 2, y: r.y + r.height / 2 });`,
      ),
    );
    await x("xdotool", ["mousemove", "--sync", String(Math.round(win.x + rect.x)), String(Math.round(win.y + rect.y))]);
    await sleep(150);
    await x("xdotool", ["click", "1"]);
  }

  check((await driver.signIn(USER)) === "ok", "signed in");
  await driver.shows("the Stream tab", "What would you like to stream?", 30000);
  await until("the screen chosen", () => page(`arguments[0](document.querySelectorAll('[role="checkbox"][aria-checked="true"]').length === 1)`));
  await clickOn("Vellora", "Go live");
  await driver.shows("the invitation", "Invite people, then go live", 30000);
  await clickOn("Vellora", "Copy invitation & go live");
  await driver.shows("the live view", "Stop streaming", 30000);

  // The panel, for ten seconds of trying.
  await driver.windowLabelled("panel");
  await driver.shows("the live panel", "CONNECTING", 30000).catch(() => {});
  const said = new Set();
  for (let i = 0; i < 20; i++) {
    said.add(await page(`arguments[0](document.querySelector(".panel-bar")?.innerText.match(/LIVE|PAUSED|CONNECTING/)?.[0] ?? "nothing")`));
    await sleep(500);
  }
  check(said.has("CONNECTING") && !said.has("LIVE"), "with the relay gone the panel says CONNECTING, never LIVE", [...said].join(", "));

  // The panel's invitation button says that it copied. The sign shows for a moment only, which
  // a busy machine's round trips to the page can miss: the page itself notes that it showed.
  await page(`window.__copiedShown = false;
    const look = () => { if ([...document.querySelectorAll("button")].some((b) => b.getAttribute("aria-label") === "Invitation copied")) window.__copiedShown = true; };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-label"] });
    arguments[0](true);`);
  // A click that did not take (a busy machine still laying the panel out) is given again, as a
  // person would; copying twice does no harm.
  let copied = false;
  for (let tries = 0; tries < 3 && !copied; tries++) {
    await clickOn("Vellora", "Copy invitation");
    copied = await until("the copy's sign", () => page(`arguments[0](window.__copiedShown)`), 20000).catch(() => false);
  }
  check(copied, "the panel's Copy invitation shows that it copied");

  await clickOn("Vellora", "Stop");
  await until("the stop at the service", () => readFileSync(record, "utf8").includes("/api/sessions/s-gone/stop")).catch(() => {});
  await driver.windowLabelled("main");
  await driver.shows("the summary", "Session ended").catch(() => {});
  const summary = await driver.text();
  check(summary.includes("Session ended") && !summary.includes("The replay will be at the same link shortly."), "the summary promises no replay of a session that never went out", summary.match(/Session ended[^\n]*\n[^\n]*/)?.[0] ?? "");
});
