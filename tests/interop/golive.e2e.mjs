// Going live end to end, as a person does it: the headless back end (the harness) goes live on
// the X display against the fake service, whose grant points at the loopback test relay; the
// npm registry's moq-lite client, as a viewer through the relay, sees the screen broadcast and
// the voice broadcast and reads the statistics; the relay goes away and comes back; `stop` ends
// the session at the service and leaves no crash note and no stream behind.
// Usage: node --experimental-websocket golive.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR
// (inside a session bus of its own). Exit 77 skips.
import "./polyfills.mjs";
import { register } from "node:module";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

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
if (!process.env.DISPLAY) skip("no X display");
if (!process.env.DBUS_SESSION_BUS_ADDRESS) skip("no session bus");
if (!has("gnome-keyring-daemon")) skip("gnome-keyring-daemon is missing");

console.debug = () => {};
console.info = () => {};
const Moq = await import("@moq/lite");

const started = Date.now();
const failures = [];
const check = (ok, what, detail = "") => {
  const at = ((Date.now() - started) / 1000).toFixed(1).padStart(5);
  console.log(`${at}s ${ok ? "ok  " : "FAIL"} ${what}${detail ? `: ${detail}` : ""}`);
  if (!ok) failures.push(what);
};
async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (${last})`);
}

mkdirSync(workDir, { recursive: true });
const home = mkdtempSync(join(workDir, "golive-"));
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
// The crash note seals the host token with a key from the Secret Service: a private keyring.
const keyring = /GNOME_KEYRING_PID=(\d+)/.exec(
  execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { input: "\n", env, encoding: "utf8" }),
);

const children = [];
function run(bin, args, options = {}) {
  const child = spawn(bin, args, { stdio: ["pipe", "pipe", "pipe"], env, ...options });
  children.push(child);
  const proc = { child, out: "", err: "" };
  child.stdout.on("data", (d) => (proc.out += d));
  child.stderr.on("data", (d) => (proc.err += d));
  proc.exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return proc;
}

async function startRelay(port) {
  const relay = run(relayBin, ["--port", String(port)]);
  const m = await until("the relay", () => /listening on (\d+)/.exec(relay.out), 10000);
  return { relay, port: Number(m[1]) };
}

let { relay, port } = await startRelay(0);
const relayUrl = `http://127.0.0.1:${port}/e2e?jwt=E2E-SECRET-GRANT`;
const session = {
  id: "s-e2e",
  watch_url: "https://watch.example/s-e2e",
  password: "pw",
  host_token: "host-e2e",
  publish: { relay_url: relayUrl, broadcast: "e2e/s.hang" },
  public: false,
};
const script = join(home, "service.json");
const record = join(home, "requests.jsonl");
writeFileSync(
  script,
  JSON.stringify([
    { method: "POST", path: "/api/sessions", body: session },
    { method: "POST", path: "/api/sessions/s-e2e/stop", status: 204, text: "" },
    { method: "POST", path: "/api/analytics/track", status: 204, text: "" },
  ]),
);
const service = run(fakeBin, ["--port", "0", "--script", script, "--record", record]);
const serviceUrl = (await until("the fake service", () => /listening on (http:\/\/\S+)/.exec(service.out), 10000))[1];

const harness = run(harnessBin, [], { env: { ...env, VELLORA_API_URL: serviceUrl } });
const send = (line) => harness.child.stdin.write(`${line}\n`);
const answer = (name) =>
  until(`the answer of ${name}`, () => {
    const m = new RegExp(`^(ok|error) ${name} (.*)$`, "m").exec(harness.out);
    return m && { ok: m[1] === "ok", value: JSON.parse(m[2]) };
  });
const states = () =>
  [...harness.out.matchAll(/^event stream-status (.*)$/gm)].map((m) => JSON.parse(m[1]).state);
const note = join(env.XDG_CONFIG_HOME, "app.vellora.sharer", "live.json");

let failed = false;
try {
  send('go_live {"displays":[],"record":false,"mic":false,"micDevice":null,"camera":false,"cameraDevice":null,"scheduled":null}');
  const live = await answer("go_live");
  check(live.ok && live.value.id === "s-e2e", "go_live answers LiveInfo", JSON.stringify(live.value));
  check(live.ok && live.value.screens.length === 1 && live.value.screens[0] === null, "the main display is streamed");
  await until("live", () => states().includes("live"));
  check(states()[0] === "connecting", "the status goes connecting, then live", states().join(" "));
  check(existsSync(note), "the crash note names the live session");

  // A viewer through the relay: the third-party client.
  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const announced = viewer.announced(Moq.Path.from(""));
  const seen = new Set();
  await until("both broadcasts announced", async () => {
    const entry = await announced.next();
    if (entry?.active) seen.add(String(entry.path));
    return seen.has("e2e/s.hang") && seen.has("voices/host.hang");
  });
  check(true, "the viewer sees the screen broadcast and voices/host.hang", [...seen].join(" "));
  const stats = viewer.consume(Moq.Path.from("e2e/s.hang")).subscribe("stats.json", 10);
  const sample = await until("a statistics frame", async () => {
    const group = await stats.nextGroup();
    const frame = await group?.readFrame();
    return frame && JSON.parse(new TextDecoder().decode(frame));
  });
  check(
    sample.max_fps === 60 && sample.screens?.[0]?.broadcast === "e2e/s.hang" && "rtt_ms" in sample,
    "the viewer reads stats.json",
    JSON.stringify(sample),
  );
  // Unsubscribed before the connection goes, so that no late group reaches a closed stream.
  stats.close();
  await sleep(300);
  viewer.close();

  // The relay goes away and comes back on the same address.
  relay.child.kill("SIGTERM");
  await relay.exited;
  await until("connecting after the drop", () => states().filter((s) => s === "connecting").length >= 2);
  ({ relay } = await startRelay(port));
  await until("live again", () => states().filter((s) => s === "live").length >= 2, 30000);
  check(true, "a dropped relay is survived", states().join(" "));

  send("stop");
  const stopped = await answer("stop");
  check(stopped.ok && stopped.value === null, "stop answers null");
  await until("ended", () => states().includes("ended"));
  const requests = readFileSync(record, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  const stops = requests.filter((r) => r.target === "/api/sessions/s-e2e/stop");
  check(stops.length === 1 && stops[0].headers.authorization === "Bearer host-e2e", "the session is ended at the service");
  check(!existsSync(note), "the crash note is gone");
  harness.child.stdin.end();
  const code = await Promise.race([harness.exited, sleep(20000).then(() => "still running")]);
  check(code === 0, "the back end ends with nothing left running", String(code));
  check(!harness.out.includes("E2E-SECRET-GRANT"), "the grant never shows in the output");
} catch (error) {
  failed = true;
  console.error(`golive failed: ${error?.stack ?? error}`);
} finally {
  for (const child of children) child.kill("SIGTERM");
  if (keyring) process.kill(Number(keyring[1]));
}
if (failed || failures.length) {
  console.log(`--- back end output ---\n${harness.out.slice(-6000)}\n${harness.err.slice(-2000)}`);
  process.exit(1);
}
process.exit(0);
