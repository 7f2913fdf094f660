// The text track end to end: the headless back end (the harness) goes live on an X display of the
// run's own and turns redaction on, an xterm on that display shows lines that appear one after
// another, and the npm registry's moq-lite client, as a viewer through the test relay, reads the
// screen's "text.json": frames that carry the terminal's lines in words with boxes, and never the
// access token the terminal shows. It reports, for each line, the time from writing it to the
// terminal to the first text frame that holds it.
// Usage: node --experimental-websocket texttrack.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR
// (inside a session bus of its own). Exit 77 skips.
import "./polyfills.mjs";
import { register } from "node:module";
import { execFileSync, spawn } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { privateDisplay } from "./live_kit.mjs";

register("./hooks.mjs", import.meta.url);

const skip = (why) => {
  console.log(`skipped: ${why}`);
  process.exit(77);
};
const has = (tool) => {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
};

const [harnessBin, fakeBin, relayBin, workDir] = process.argv.slice(2);
if (!has("Xvfb")) skip("Xvfb is missing");
if (!has("xterm")) skip("xterm is missing");
if (!process.env.DBUS_SESSION_BUS_ADDRESS) skip("no session bus");
if (!has("gnome-keyring-daemon")) skip("gnome-keyring-daemon is missing");

console.debug = () => {};
console.info = () => {};
const Moq = await import("@moq/lite");

const started = performance.now();
const failures = [];
const check = (ok, what, detail = "") => {
  const at = ((performance.now() - started) / 1000).toFixed(1).padStart(5);
  console.log(`${at}s ${ok ? "ok  " : "FAIL"} ${what}${detail ? `: ${detail}` : ""}`);
  if (!ok) failures.push(what);
};
async function until(what, fn, ms = 20000) {
  const end = performance.now() + ms;
  let last;
  while (performance.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what} (${last})`);
}

mkdirSync(workDir, { recursive: true });
const home = mkdtempSync(join(workDir, "texttrack-"));
const env = {
  ...process.env,
  XDG_CONFIG_HOME: join(home, "config"),
  XDG_DATA_HOME: join(home, "data"),
  XDG_RUNTIME_DIR: join(home, "run"),
  SPDLOG_LEVEL: "info",
  NO_COLOR: "1",
};
for (const dir of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME]) mkdirSync(dir, { recursive: true });
mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
const keyring = /GNOME_KEYRING_PID=(\d+)/.exec(
  execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { input: "\n", env, encoding: "utf8" }),
);

const children = [];
// A display of the run's own, so that no other test's window covers the terminal.
env.DISPLAY = await privateDisplay({ children });
function run(bin, args, options = {}) {
  const child = spawn(bin, args, { stdio: ["pipe", "pipe", "pipe"], env, ...options });
  children.push(child);
  const proc = { child, out: "", err: "" };
  child.stdout.on("data", (d) => (proc.out += d));
  child.stderr.on("data", (d) => (proc.err += d));
  proc.exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return proc;
}

// The terminal: large dark text on white in the top left corner, showing what the test appends.
const shown = join(home, "terminal.txt");
writeFileSync(shown, "vellora READY track\n");
run("xterm", [
  "-geometry", "60x14+0+0", "-fa", "DejaVu Sans Mono", "-fs", "22", "-bg", "white", "-fg", "black",
  "+sb", "-title", "texttrack", "-e", "tail", "-n", "+1", "-f", shown,
]);

const relay = run(relayBin, ["--port", "0"]);
const port = Number((await until("the relay", () => /listening on (\d+)/.exec(relay.out), 10000))[1]);
const session = {
  id: "s-text",
  watch_url: "https://watch.example/s-text",
  password: "pw",
  host_token: "host-text",
  publish: { relay_url: `http://127.0.0.1:${port}/text?jwt=E2E-SECRET-GRANT`, broadcast: "text/s.hang" },
  public: false,
};
const script = join(home, "service.json");
writeFileSync(
  script,
  JSON.stringify([
    { method: "POST", path: "/api/sessions", body: session },
    { method: "POST", path: "/api/sessions/s-text/stop", status: 204, text: "" },
    { method: "POST", path: "/api/analytics/track", status: 204, text: "" },
  ]),
);
const service = run(fakeBin, ["--port", "0", "--script", script, "--record", join(home, "requests.jsonl")]);
const serviceUrl = (await until("the fake service", () => /listening on (http:\/\/\S+)/.exec(service.out), 10000))[1];

const harness = run(harnessBin, [], { env: { ...env, VELLORA_API_URL: serviceUrl } });
const send = (line) => harness.child.stdin.write(`${line}\n`);
const answer = (name) =>
  until(`the answer of ${name}`, () => {
    const m = new RegExp(`^(ok|error) ${name} (.*)$`, "m").exec(harness.out);
    return m && { ok: m[1] === "ok", value: JSON.parse(m[2]) };
  });

// Every text frame the viewer reads, with the time it arrived.
const frames = [];
const words = (frame) => (frame.lines ?? []).flat().map((w) => w[4]);
// Recognition may get a letter wrong (a busy machine shares the display with other tests): a word
// matches with case ignored and at most one letter changed, added or dropped.
function near(a, b) {
  a = a.toLowerCase();
  b = b.toLowerCase();
  if (a === b) return true;
  if (Math.abs(a.length - b.length) > 1) return false;
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  const tail = (x, y) => x.slice(i + 1) === y.slice(i + (x.length === y.length ? 1 : 0));
  return a.length >= b.length ? tail(a, b) : tail(b, a);
}
const firstWith = (word, after = 0) =>
  frames.find((f) => f.at >= after && words(f.value).some((w) => near(w, word)));

const token = "ghp_R4nd0mT0k3nV4lu3Xq9Lm2Pz8Wk5Ht7Jc3Nb6";
// Redaction is on unless VELLORA_E2E_REDACT=0 asks for the text track's own readings (to compare
// their delay).
const redact = process.env.VELLORA_E2E_REDACT !== "0";
const lines = ["ALPHA", "BRAVO", "CHARLIE", "DELTA", "FOXTROT"];
let failed = false;
let viewer;
let reading = true;
try {
  send('go_live {"displays":[],"record":false,"mic":false,"micDevice":null,"camera":false,"cameraDevice":null,"scheduled":null}');
  const live = await answer("go_live");
  check(live.ok && live.value.redact === false, "go_live answers with redaction off", JSON.stringify(live.value));
  if (redact) {
    // Before anything is read: the terminal's first line already goes through redaction.
    send('set_redact {"enabled":true}');
    const on = await answer("set_redact");
    check(on.ok, "set_redact turns redaction on", JSON.stringify(on.value));
  }

  viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const announced = viewer.announced(Moq.Path.from(""));
  await until("the screen broadcast", async () => String((await announced.next())?.path) === "text/s.hang");
  const broadcast = viewer.consume(Moq.Path.from("text/s.hang"));
  // The screen is captured only while somebody watches its picture: a rendition the catalog lists.
  const catalog = broadcast.subscribe("catalog.json", 100);
  const rendition = await until("a rendition in the catalog", async () => {
    const names = Object.keys((await catalog.readJson())?.video?.renditions ?? {});
    return names.sort().at(-1);
  });
  catalog.close();
  const video = broadcast.subscribe(rendition, 60);
  const draining = (async () => {
    while (reading && (await video.readFrame().catch(() => undefined)) !== undefined);
  })();
  const text = broadcast.subscribe("text.json", 40);
  const collecting = (async () => {
    while (reading) {
      const group = await text.nextGroup().catch(() => undefined);
      if (!group) break;
      const bytes = await group.readFrame().catch(() => undefined);
      if (bytes) frames.push({ at: performance.now(), sequence: group.sequence, value: JSON.parse(new TextDecoder().decode(bytes)) });
    }
  })();

  const first = await until("the terminal's first line", () => firstWith("READY"), 60000);
  check(
    first.value.size?.[0] === 1920 && first.value.size?.[1] === 1080 && typeof first.value.t === "number",
    "a text frame carries the terminal's line with the screen's size",
    JSON.stringify(first.value).slice(0, 300),
  );
  const row = first.value.lines.find((l) => l.some((w) => near(w[4], "READY")));
  check(
    row.every((w) => w.length === 5 && w.slice(0, 4).every(Number.isInteger)) &&
      row.length === 3 && near(row[2][4], "track") && row[0][0] < row[1][0] && row[1][0] < row[2][0],
    "its words come with boxes, in reading order",
    JSON.stringify(row),
  );

  const delays = [];
  for (const word of lines) {
    await sleep(1500);
    const wrote = performance.now();
    appendFileSync(shown, `line ${word} appears\n`);
    const seen = await until(`a frame with ${word}`, () => firstWith(word, wrote), 30000);
    delays.push(Math.round(seen.at - wrote));
    check(true, `${word} reaches the viewer`, `${delays.at(-1)} ms`);
  }
  const sorted = [...delays].sort((a, b) => a - b);
  console.log(`delay from screen to viewer, redaction ${redact ? "on" : "off"}: median ${sorted[sorted.length >> 1]} ms, max ${sorted.at(-1)} ms (${delays.join(", ")})`);

  if (redact) {
    // Redaction drops every word that a box covers from the published text: the token, and
    // whatever its box takes in beside it.
    const wrote = performance.now();
    appendFileSync(shown, `token ${token}\nafter LIMA\n`);
    const after = await until("the line after the token", () => firstWith("LIMA", wrote), 30000);
    const texts = after.value.lines.map((l) => l.map((w) => w[4]).join(" "));
    const at = after.value.lines.findIndex((l) => l.some((w) => near(w[4], "LIMA")));
    check(
      at > 0 && Boolean(firstWith("FOXTROT", wrote)) && !texts.some((t) => t.includes("ghp")),
      "the lines around the token are published without it",
      JSON.stringify(texts),
    );
    await sleep(2000);
    const leaked = frames.filter((f) => /ghp|R4nd0m|Nb6/.test(JSON.stringify(f.value)));
    check(leaked.length === 0, "no text frame ever shows the token", leaked.map((f) => JSON.stringify(f.value)).join(" ").slice(0, 400));
  }
  const sequences = frames.map((f) => f.sequence);
  check(
    sequences.every((s, i) => i === 0 || s > sequences[i - 1]),
    "each frame is a group of its own, in order",
    sequences.join(" "),
  );

  // The stream ends first, so that the viewer's tracks end before its connection goes.
  reading = false;
  send("stop");
  const stopped = await answer("stop");
  check(stopped.ok, "stop answers");
  await Promise.race([Promise.all([collecting, draining]), sleep(3000)]);
  viewer.close();
  viewer = undefined;
  harness.child.stdin.end();
  const code = await Promise.race([harness.exited, sleep(20000).then(() => "still running")]);
  check(code === 0, "the back end ends with nothing left running", String(code));
  check(!harness.out.includes("R4nd0m") && !harness.err.includes("R4nd0m"), "the token never reaches the log");
  check(!harness.out.includes("E2E-SECRET-GRANT"), "the grant never shows in the output");
} catch (error) {
  failed = true;
  console.error(`texttrack failed: ${error?.stack ?? error}`);
  console.log(`--- frames ---\n${frames.slice(-5).map((f) => JSON.stringify(f.value).slice(0, 600)).join("\n")}`);
} finally {
  reading = false;
  viewer?.close();
  for (const child of children) child.kill("SIGTERM");
  if (keyring) process.kill(Number(keyring[1]));
}
if (failed || failures.length) {
  console.log(`--- back end output ---\n${harness.out.slice(-6000)}\n${harness.err.slice(-2000)}`);
  process.exit(1);
}
process.exit(0);
