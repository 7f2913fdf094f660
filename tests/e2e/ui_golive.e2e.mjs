// Going live through the real program's interface: signed in against the fake service, the Stream
// tab chooses the screen and goes live through the invitation; the stream reaches the loopback
// test relay; the live view shows the audience of the fake service's room; the chat window sends
// a message and shares a file picked in the file dialog; the live panel stops the stream and the
// main window comes back with the summary.
// Usage: node ui_golive.e2e.mjs <program> <fake service> <relay> <work folder>. Exit 77 skips.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  Driver,
  Processes,
  check,
  finish,
  goLiveAnswers,
  needs,
  privateDesktop,
  privateHome,
  recordedRequests,
  skip,
  sleep,
  startFakeService,
  startRelay,
  until,
  withProgram,
  writeAnswers,
} from "../kit/e2e.mjs";

const [program, fakeService, relayBin, workDir] = process.argv.slice(2);
needs({ bus: true, tools: ["Xvfb", "openbox", "WebKitWebDriver", "gnome-keyring-daemon", "xdotool", "xprop"] });

const { home, env, endKeyring } = privateHome(workDir, "golive-ui");
const processes = new Processes(env);
// The file dialog is typed into with X key presses: on a desktop of its own, no window of another
// run takes the focus from it.
process.on("exit", () => processes.endAll());
env.DISPLAY = process.env.DISPLAY = await privateDesktop(processes);

const HOST_TOKEN = "host-e2e-5ecret";
const USER = { id: "usr_golive", email: "gil.live@example.com", name: "Gil Live" };
const { port: relayPort } = await startRelay(processes, relayBin);

const scriptFile = join(home, "service.json");
const record = join(home, "requests.jsonl");
const script = (base) => {
  const now = Math.floor(Date.now() / 1000);
  const viewer = (id, name, hand) => ({ id, name, host: false, joinedAt: Date.now() - 60000, level: 4, mic: false, muted: false, silent: false, allowed: false, hand });
  return [
    ...goLiveAnswers({
      base,
      user: USER,
      token: "tok_golive",
      id: "s-ui",
      password: "pw-ui",
      hostToken: HOST_TOKEN,
      relayPort,
      grant: "UI-SECRET-GRANT",
      broadcast: "e2e/ui.hang",
    }),
    { method: "GET", path: "/api/sessions/s-ui/files", body: [] },
    { method: "POST", path: "/api/sessions/s-ui/files", status: 201, body: { id: "f-ui", part_size: 1048576 } },
    { method: "PUT", path: "/api/sessions/s-ui/files/f-ui/part", body: { etag: "e1" } },
    {
      method: "POST",
      path: "/api/sessions/s-ui/files/f-ui/complete",
      body: { id: "f-ui", name: "handout.txt", size: 42, kind: "text/plain", status: "ready", created_at: now, downloads: 0 },
    },
    {
      token: HOST_TOKEN,
      room: [
        { type: "roster", people: [viewer("v1", "Robin Viewer", null), viewer("v2", "Sasha Hands", Date.now() - 5000)], stage: false, present: 2, peak: 2, joined: 2 },
        { type: "policy", stage: false, pointing: true, following: false, blocked: [], allowed: [] },
        {
          type: "chat_history",
          enabled: true,
          messages: [{ id: "m1", name: "Robin Viewer", body: "Hello from the room", host: false, pinned: false, quote: null, broadcast: "", created_at: now - 30 }],
        },
        { type: "requests", requests: [{ id: "r1", name: "Kai Asking", email: "kai@example.org", interest: null, asked_at: now - 20 }] },
      ],
    },
  ];
};
// The interface's content policy lets a page open a WebSocket on the loopback host only at the
// local service's port, 8787: the fake listens there, waiting a while when another run holds it.
const serviceUrl = "http://127.0.0.1:8787";
writeAnswers(scriptFile, script(serviceUrl));
const service = await startFakeService(processes, fakeService, { script: scriptFile, record, port: 8787 });
if (!service) skip("port 8787 stays busy; the room socket may only go there");

const handout = join(home, "handout.txt");
writeFileSync(handout, "A file shared with everyone who watches.\n");

const driver = new Driver({ ...env, VELLORA_API_URL: serviceUrl, SPDLOG_LEVEL: "info" });
const run = (...a) => driver.run(...a);
const text = () => driver.text();
const shows = (what, words, ms) => driver.shows(what, words, ms);
const click = (name) => driver.click(name);
const requests = () => recordedRequests(record);
const windowLabelled = (label) => driver.windowLabelled(label);
const shot = (name) => driver.picture(join(workDir, `${name}.png`));

const skipped = await withProgram(
  driver,
  program,
  async () => {
    const probe = await run(`const done = arguments[0];
      window.__VELLORA_SHELL__.invoke("prepare_live", { record: false }).then(() => done("ok"), (e) => done(String(e)));`);
    if (/not found$/.test(probe)) return "this build cannot go live yet";
    await goLive();
  },
  { processes, endKeyring },
);
if (skipped) skip(skipped);

async function goLive() {
  const signedIn = await driver.signIn(USER);
  check(signedIn === "ok", "signed in", signedIn);
  await shows("the Stream tab", "What would you like to stream?");
  await until("the screens", () => run(`arguments[0](document.querySelectorAll('[role="checkbox"][aria-checked="true"]').length === 1)`));
  check(true, "the Stream tab offers the screen, chosen");
  await click("Replay");
  await click("Go live");
  await shows("the invitation", "Invite people, then go live");
  check((await text()).includes(`${serviceUrl}/s/s-ui#p=pw-ui`), "the dialog shows the invitation link");
  await shot("ui-golive-invitation");
  await click("Copy invitation & go live");

  // The main window, hidden behind the live panel, follows the session with its room.
  await shows("the live view", "Stop streaming");
  await shows("the room's audience", "Robin Viewer");
  await shows("the join request", "Asking to join 1");
  check(true, "the live view shows the fake room's audience and its request");
  const hello = requests().find((r) => r.method === "WS" && r.body.includes('"hello"'));
  check(hello !== undefined && hello.target === "/api/sessions/s-ui/room", "the room socket opened on the service", hello && hello.target);
  check(hello !== undefined && JSON.parse(hello.body).host === HOST_TOKEN, "it said hello with the host token");

  // The windows' pages share one web process. The main page gives its window a name: the chat
  // page cannot reach it by that name (with it, it could call the back end as the main window).
  const named = await run(`window.name = "vellora-main-page"; arguments[0](window.name)`);
  check(named === "vellora-main-page", "the main page named its window");

  // The chat window: the room's chat, a message of the sharer's, a file picked in the dialog.
  await windowLabelled("chat");
  const reached = await run(`const done = arguments[0];
    let other = null;
    try { other = window.open("", "vellora-main-page"); } catch (e) { other = null; }
    let shell = false;
    try { shell = !!(other && other.__VELLORA_SHELL__); } catch (e) { shell = false; }
    done({ other: other !== null, shell });`);
  check(!reached.other && !reached.shell, "the chat page cannot reach the main window's page", JSON.stringify(reached));
  await shows("the chat", "Hello from the room");
  await driver.type('textarea[aria-label="Message everyone"]', "Welcome, everyone\uE007");
  await shows("the sharer's message back from the room", "Welcome, everyone");
  const sent = requests().find((r) => r.method === "WS" && r.body.includes('"chat_send"'));
  check(sent !== undefined && JSON.parse(sent.body).broadcast !== undefined, "the message went to the room with its moment", sent && sent.body);
  await click("Share a file");
  const dialog = await until(
    "the file dialog",
    () => {
      try {
        return execFileSync("xdotool", ["search", "--name", "Share files with your audience"], { encoding: "utf8" }).trim().split("\n")[0];
      } catch {
        return null;
      }
    },
    15000,
  );
  // The call came in the chat window's name: the dialog belongs to that window.
  const owner = /window id # (0x[0-9a-f]+)/.exec(execFileSync("xprop", ["-id", dialog, "WM_TRANSIENT_FOR"], { encoding: "utf8" }));
  const ownerName = owner ? execFileSync("xprop", ["-id", owner[1], "WM_NAME"], { encoding: "utf8" }) : "";
  check(/"Vellora chat"/.test(ownerName), "the file dialog belongs to the chat window", ownerName.trim());
  execFileSync("xdotool", ["windowactivate", "--sync", dialog]);
  await sleep(300);
  // Keys go to the focused dialog: GTK ignores keys sent to a window by name.
  execFileSync("xdotool", ["key", "ctrl+l"]);
  await sleep(300);
  execFileSync("xdotool", ["type", "--delay", "20", handout]);
  await sleep(300);
  execFileSync("xdotool", ["key", "Return"]);
  await shows("the shared file", "handout.txt", 30000);
  await until("the upload's end", () => run(`arguments[0](!document.body.innerText.includes("Starting…") && !/ of /.test(document.body.innerText))`));
  const parts = requests().filter((r) => r.method === "PUT" && r.target.startsWith("/api/sessions/s-ui/files/f-ui/part"));
  check(parts.length === 1, "the picked file reached the service", String(parts.length));
  await shot("ui-golive-chat");

  // The live panel stops the stream; the main window comes back with the summary.
  await windowLabelled("panel");
  await shows("the live panel", "LIVE");
  await shot("ui-golive-panel");
  await click("Stop");
  await until("the panel cleared", () => run(`arguments[0](document.getElementById("root").innerText.trim() === "")`));
  await windowLabelled("main");
  await shows("the summary", "Session ended");
  check((await text()).includes("Replay was off."), "the summary says the replay was off");
  await until("the stop at the service", () => requests().some((r) => r.method === "POST" && r.target === "/api/sessions/s-ui/stop"));
  check(true, "the session was stopped at the service");
  const output = driver.output + service.out + service.err;
  check(!output.includes(HOST_TOKEN), "the host token never shows in the output");
  check(!output.includes("UI-SECRET-GRANT"), "the grant never shows in the output");
}

finish(driver.output);
