// The trial's lag, step by step: the real program with its windows (driven through WebKitGTK's
// WebDriver as golive_memory.mjs drives it) against the fake service, whose grant points at the
// loopback test relay, goes live on the main display, first with protection off and then on, while
// scripts/moq-watch follows the relay and writes the widest rendition to a named pipe, as a person
// trying the program watches it. bench_trial_lag draws a millisecond clock on the screen and reads
// it back from the pictures at the relay and from the pipe; the program's own "picture out" lines
// (debug) give each picture's steps on the same monotonic clock, matched by timestamp.
// Usage (inside scripts/lib/desktop-session, which gives a 1920 x 1080 display and a session bus):
//   node --experimental-websocket trial_lag.mjs PROGRAM FAKE_SERVICE RELAY MOQ_WATCH LAG_TOOL [--seconds N] [--log FILE]
// Prints the median of each step and the lag at each place; exits 1 when the run could not go
// live or read a picture.
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Driver, Processes, privateHome, sleep, startFakeService, startRelay, until, writeAnswers } from "../../tests/kit/e2e.mjs";

const positional = [];
const options = { seconds: 20, settle: 8000 };
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  if (arg === "--log") options.log = process.argv[++i];
  else if (arg.startsWith("--")) options[arg.slice(2)] = Number(process.argv[++i]);
  else positional.push(arg);
}
const [program, fakeService, relayBin, moqWatch, lagTool] = positional;
if (!lagTool) {
  console.error("usage: trial_lag.mjs PROGRAM FAKE_SERVICE RELAY MOQ_WATCH LAG_TOOL [--seconds N] [--log FILE]");
  process.exit(2);
}
if (!process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS) {
  console.error("needs an X display and a session bus: run it under scripts/lib/desktop-session");
  process.exit(2);
}

const { home, env, endKeyring } = privateHome(tmpdir(), "vellora-lag");
env.SPDLOG_LEVEL = "info,tessivar::stream::pictures=debug";
const processes = new Processes(env);
const { port: relayPort } = await startRelay(processes, relayBin);
const relayUrl = `http://127.0.0.1:${relayPort}/`;

const user = { id: "usr_lag", email: "sam.sample@example.com", name: "Sam Sample" };
const session = {
  id: "s-lag",
  watch_url: "https://watch.example/s-lag",
  password: "pw",
  host_token: "host-lag",
  publish: { relay_url: `http://127.0.0.1:${relayPort}/lag?jwt=LAG-GRANT`, broadcast: "lag/s.hang" },
  public: false,
};
const script = join(home, "service.json");
writeAnswers(script, [
  { method: "POST", path: "/api/auth/email-otp/send-verification-otp", body: {} },
  { method: "POST", path: "/api/auth/sign-in/email-otp", body: { token: "tok_lag", user } },
  { method: "GET", path: "/api/auth/get-session", body: { session: { id: "ses_lag" }, user } },
  { method: "GET", path: "/api/account/profile", body: { name: user.name, headline: null, photo: null } },
  { method: "GET", path: "/api/account/scheduled", body: { sessions: [] } },
  { method: "GET", path: "/api/account/sessions", body: { sessions: [] } },
  { method: "POST", path: "/api/sessions", body: session },
  { method: "POST", path: "/api/sessions/s-lag/stop", status: 204, text: "" },
  { method: "POST", path: "/api/analytics/track", status: 204, text: "" },
]);
const { url: serviceUrl } = await startFakeService(processes, fakeService, { script });

const driver = new Driver({ ...env, VELLORA_API_URL: serviceUrl });
const page = (script) => driver.run(script);
let failed = false;
const measured = {};
try {
  await driver.start(program);
  await until("the interface", () => page(`arguments[0](!!document.querySelector("#root > *"))`), 60000);
  await sleep(5000);
  const answer = await page(`const done = arguments[0]; const shell = window.__VELLORA_SHELL__;
    window.__lag = { states: [] };
    shell.listen("stream-status", (p) => window.__lag.states.push(p.state))
      .then(() => shell.invoke("go_live", { displays: [], record: false, mic: false, micDevice: null,
                                           camera: false, cameraDevice: null, scheduled: null }))
      .then((v) => done({ v }), (e) => done({ e: String(e) }));`);
  if (answer.e !== undefined) throw new Error(`go_live was refused: ${answer.e}`);
  await until("live", () => page(`arguments[0](window.__lag.states.includes("live"))`), 30000);

  // The person's viewer: moq-watch writing the widest rendition to a pipe that the lag tool reads,
  // once with protection off and once with it on, in the same run.
  for (const protection of ["off", "on"]) {
    if (protection === "on") {
      const on = await page(`const done = arguments[0]; window.__VELLORA_SHELL__.invoke("set_redact", { enabled: true })
        .then(() => done(true), (e) => done(String(e)));`);
      if (on !== true) throw new Error(`set_redact was refused: ${on}`);
      // The screen as it is when protection goes on is read once before it goes out again (the
      // redaction bench measures that first vetting): the lag is measured after it.
      await sleep(options.settle ?? 8000);
    }
    const pipe = join(home, `top-${protection}.h264`);
    execFileSync("mkfifo", [pipe]);
    const lag = processes.run(lagTool, [relayUrl, session.publish.broadcast, "--written", pipe, "--seconds", String(options.seconds), "--pictures"]);
    await sleep(300);
    const watch = processes.run(moqWatch, [relayUrl, "lag", "--write", pipe]);
    const code = await lag.exited;
    measured[protection] = lag.out;
    if (lag.err.trim()) console.error(lag.err.trim());
    watch.child.kill("SIGTERM");
    if (code !== 0) throw new Error(`the lag tool ended with ${code} (protection ${protection}): ${lag.err}`);
  }
  await page(`const done = arguments[0]; window.__VELLORA_SHELL__.invoke("stop", {}).then(() => done(true), (e) => done(String(e)));`);
} catch (error) {
  failed = true;
  console.error(`lag run failed: ${error?.stack ?? error}\n--- program output ---\n${driver.output.slice(-4000)}`);
} finally {
  await driver.stop();
  if (options.log) writeFileSync(options.log, driver.output);
  processes.endAll();
  endKeyring();
  rmSync(home, { recursive: true, force: true });
}

// The program's steps of each picture, by timestamp.
const steps = new Map();
for (const line of driver.output.split("\n")) {
  if (!line.includes("picture out")) continue;
  const field = (name) => Number(new RegExp(`\\b${name}=([0-9.]+)`).exec(line)?.[1]);
  steps.set(field("timestamp"), {
    captured: field("captured"),
    arrived: field("arrived"),
    encoding: field("top_encoding"),
    published: field("top_published"),
  });
}
const median = (list) => {
  if (!list.length) return NaN;
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
function report(protection, text) {
  const rows = { shown_to_captured: [], captured_to_loop: [], loop_to_encoding: [], encoding: [], relay: [], decoding: [] };
  for (const line of text.split("\n")) {
    const m = /^picture relay (\d+) ([0-9.]+) ([0-9.]+) ([0-9.]+)$/.exec(line);
    if (!m) continue;
    const [shown, received, decoded] = [Number(m[2]), Number(m[3]), Number(m[4])];
    const s = steps.get(Number(m[1]));
    if (!s) continue;
    rows.shown_to_captured.push(s.captured - shown);
    rows.captured_to_loop.push(s.arrived - s.captured);
    rows.loop_to_encoding.push(s.encoding - s.arrived);
    rows.encoding.push(s.published - s.encoding);
    rows.relay.push(received - s.published);
    rows.decoding.push(decoded - received);
  }
  console.log(`--- protection ${protection} ---`);
  // The lag over the run, two seconds at a time: a viewer falling behind shows as a rising
  // maximum, a first vetting of the whole screen as a slow start.
  const lags = [];
  for (const line of text.split("\n")) {
    const m = /^picture relay (\d+) ([0-9.]+) ([0-9.]+) ([0-9.]+)$/.exec(line);
    if (m) lags.push([Number(m[2]), Number(m[4]) - Number(m[2])]);
  }
  if (lags.length) {
    const start = lags[0][0];
    const windows = new Map();
    for (const [shown, lag] of lags) {
      const w = Math.floor((shown - start) / 2000);
      windows.set(w, [...(windows.get(w) ?? []), lag]);
    }
    console.log(
      "screen to decoded picture by 2 s of the run, median/max ms: " +
        [...windows.entries()].map(([w, list]) => `${2 * w}s ${median(list).toFixed(0)}/${Math.max(...list).toFixed(0)}`).join(", "),
    );
  }
  console.log(text.split("\n").filter((l) => !l.startsWith("picture ")).join("\n").trim());
  const matched = rows.relay.length;
  if (matched > 0) {
    console.log(
      `steps of the widest rendition, median ms over ${matched} pictures matched with the program's log: ` +
        Object.entries(rows)
          .map(([name, list]) => `${name} ${median(list).toFixed(1)}`)
          .join(", "),
    );
  } else {
    console.log("no picture matched with the program's log (a program without \"picture out\" lines)");
  }
}
for (const [protection, text] of Object.entries(measured)) report(protection, text);
process.exit(failed || !Object.values(measured).every((t) => /^picture relay /m.test(t)) ? 1 : 0);
