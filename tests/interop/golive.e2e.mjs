// Going live end to end, as a person does it: the headless back end (the harness) goes live on
// the X display against the fake service, whose grant points at the loopback test relay; the
// npm registry's moq-lite client, as a viewer through the relay, sees the screen broadcast and
// the voice broadcast and reads the statistics; it decodes every rendition of the screen (with
// OpenH264's decoder in the probe, as the client has none), each group from its keyframe at the
// catalog's size, follows the pointer that xdotool moves on the X screen, and sees the screen's
// frame rate drop while nobody watches and come back when a viewer returns; the relay goes away
// and comes back; `stop` ends the session at the service and leaves no crash note and no stream
// behind.
// Usage: node --experimental-websocket golive.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR PROBE
// (inside a session bus of its own). Exit 77 skips.
import "./polyfills.mjs";
import { register } from "node:module";
import { execFile, execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

register("./hooks.mjs", import.meta.url);

const movePointer = (x, y) => promisify(execFile)("xdotool", ["mousemove", String(x), String(y)]);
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

const [harnessBin, fakeBin, relayBin, workDir, probeBin] = process.argv.slice(2);
if (!process.env.DISPLAY) skip("no X display");
if (!has("xdotool")) skip("xdotool is missing");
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
function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}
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

// The NAL unit types of an Annex B access unit.
function nalTypes(annexb) {
  const types = [];
  for (let i = 0; i + 3 < annexb.length; i++) {
    if (annexb[i] === 0 && annexb[i + 1] === 0 && annexb[i + 2] === 1) {
      types.push(annexb[i + 3] & 0x1f);
      i += 3;
    }
  }
  return types;
}
// A legacy video frame: a QUIC varint timestamp, then the access unit.
function legacyFrame(bytes) {
  const size = 1 << (bytes[0] >> 6);
  let timestamp = BigInt(bytes[0] & 0x3f);
  for (let i = 1; i < size; i++) timestamp = (timestamp << 8n) | BigInt(bytes[i]);
  return { timestamp, payload: bytes.subarray(size) };
}
// Decodes groups of access units with the probe; answers one line per unit.
async function decodeGroups(groups) {
  const probe = spawn(probeBin, [], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  probe.stdout.on("data", (d) => (out += d));
  const exited = new Promise((resolve) => probe.on("exit", (code) => resolve(code)));
  for (const group of groups) {
    probe.stdin.write(Buffer.alloc(4));
    for (const unit of group) {
      const header = Buffer.alloc(4);
      header.writeUInt32BE(unit.length);
      probe.stdin.write(header);
      probe.stdin.write(unit);
    }
  }
  probe.stdin.end();
  const code = await withTimeout(exited, 30000, "the decoder");
  return { code, lines: out.trim().split("\n").filter(Boolean) };
}
// Reads a rendition while the pointer moves (so that the screen changes): the frames of the
// groups that start within `ms`, each group checked to open with SPS, PPS and an IDR frame and
// every frame decoded at `size`. Answers the groups and pictures seen.
async function readRendition(broadcast, name, size, ms = 4000) {
  const track = broadcast.subscribe(name, 60);
  const groups = [];
  const problems = [];
  let last = -1n;
  let wiggling = true;
  const wiggle = (async () => {
    for (let i = 0; wiggling; i++) {
      await movePointer(200 + (i % 40) * 20, 300 + (i % 7) * 10);
      await sleep(50);
    }
  })();
  const end = Date.now() + ms;
  try {
    for (;;) {
      const left = end - Date.now();
      if (left <= 0 && groups.length > 0) break;
      let next;
      try {
        next = await withTimeout(track.readFrameSequence(), Math.max(left, 0) + 15000, `a frame of ${name}`);
      } catch (error) {
        if (groups.length > 0) break;
        throw error;
      }
      if (!next) break;
      const { timestamp, payload } = legacyFrame(next.data);
      if (timestamp <= last) problems.push(`timestamp ${timestamp} after ${last}`);
      last = timestamp;
      if (next.frame === 0) {
        const types = nalTypes(payload);
        const keyframe = types.includes(7) && types.includes(8) && types.includes(5) && types.indexOf(7) < types.indexOf(5);
        if (!keyframe) problems.push(`group ${next.group} opens with NAL types ${types}`);
        // Under load the first keyframe can come after `ms`: keep at least one whole group.
        if (Date.now() > end && groups.length > 0) break;
        groups.push({ sequence: next.group, units: [] });
      } else if (groups.length === 0 || groups.at(-1).sequence !== next.group) {
        problems.push(`frame ${next.frame} of group ${next.group} without its group's start`);
        continue;
      }
      groups.at(-1).units.push(Buffer.from(payload));
    }
  } finally {
    wiggling = false;
    await wiggle;
  }
  const decoded = await decodeGroups(groups.map((g) => g.units));
  const units = groups.reduce((n, g) => n + g.units.length, 0);
  const pictures = decoded.lines.filter((l) => l.startsWith("picture "));
  const wrong = pictures.filter((l) => l !== `picture ${size[0]} ${size[1]}`);
  if (decoded.code !== 0) problems.push(`the decoder: ${decoded.lines.at(-1)}`);
  if (decoded.lines.length !== units) problems.push(`${decoded.lines.length} answers for ${units} units`);
  if (pictures.length === 0) problems.push("no picture");
  if (wrong.length) problems.push(`pictures of another size: ${wrong[0]}`);
  return { track, groups: groups.length, pictures: pictures.length, problems };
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
  const latestStats = async (what, test) =>
    until(what, async () => {
      const group = await withTimeout(stats.nextGroup(), 3000, "a statistics group");
      const frame = await group?.readFrame();
      const value = frame && JSON.parse(new TextDecoder().decode(frame));
      return value && test(value) && value;
    }, 15000);

  // Every rendition of the catalog, decoded by a viewer through the relay.
  const broadcast = viewer.consume(Moq.Path.from("e2e/s.hang"));
  const catalogTrack = broadcast.subscribe("catalog.json", 100);
  // One version per rendition added: the last lists them all.
  let listed = {};
  await until("a catalog with both renditions", async () => {
    const catalog = await withTimeout(catalogTrack.readJson(), 10000, "a catalog version");
    listed = Object.fromEntries(
      Object.entries(catalog?.video?.renditions ?? {}).map(([name, r]) => [name, [r.codedWidth, r.codedHeight]]),
    );
    return Object.keys(listed).length >= 2;
  });
  catalogTrack.close();
  check(
    JSON.stringify(listed) === JSON.stringify({ "0.avc3": [1920, 1080], "1.avc3": [1280, 720] }),
    "the catalog lists the screen's two renditions",
    JSON.stringify(listed),
  );
  const watchedTracks = [];
  for (const [name, size] of Object.entries(listed)) {
    const seen = await readRendition(broadcast, name, size);
    watchedTracks.push(seen.track);
    check(
      seen.problems.length === 0,
      `${name} decodes at ${size.join("x")}, every group from its keyframe`,
      seen.problems.length ? seen.problems.join("; ") : `${seen.groups} groups, ${seen.pictures} pictures`,
    );
  }
  const watched = await latestStats("a watched screen's frame rate", (s) => s.watching === true && s.fps > 0);
  check(watched.fps_target >= 20, "a watched screen runs at its frame rate", JSON.stringify(watched));

  // Nobody watches: the screen drops its rate (no achieved rate is reported) until a viewer is back.
  for (const track of watchedTracks) track.close();
  const idle = await latestStats("an unwatched screen", (s) => s.watching === false && s.fps === null);
  check(true, "an unwatched screen drops its frame rate", JSON.stringify(idle));
  const again = await readRendition(broadcast, "1.avc3", listed["1.avc3"], 1000);
  check(again.problems.length === 0, "a returning viewer starts on a keyframe group", again.problems.join("; "));
  const back = await latestStats("a watched screen again", (s) => s.watching === true && s.fps > 0);
  check(back.fps_target >= 20, "the frame rate comes back with the viewer", JSON.stringify(back));
  check(
    harness.out.includes("watched again; the display was still open"),
    "the capture was kept for a viewer back within 15 s",
  );
  again.track.close();

  // The pointer track follows the pointer that xdotool moves (fractions of the 1920x1080 screen).
  const cursor = broadcast.subscribe("cursor.json", 50);
  for (const [x, y, text] of [
    [960, 270, '"x":0.5000,"y":0.2500,"on":0}'],
    [480, 810, '"x":0.2500,"y":0.7500,"on":0}'],
  ]) {
    let seen = "nothing";
    const frame = await until(`the pointer at ${x},${y}`, async () => {
      // Moved again on every try: other tests on the display may move it too.
      await movePointer(x, y);
      seen = (await withTimeout(cursor.readString(), 2000, "a pointer frame")) ?? "the end";
      return seen.includes(text) && seen;
    }).catch((error) => {
      throw new Error(`${error.message}; the last frame read: ${seen}`);
    });
    check(true, `the pointer track follows xdotool to ${x},${y}`, frame);
  }
  cursor.close();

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
