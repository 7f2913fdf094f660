// The camera while live, end to end: the headless back end (the harness, with its scripted camera
// standing in for a device these machines lack) goes live on the X display against the fake
// service and the loopback test relay; the npm registry's moq-lite client, as a viewer through the
// relay, sees `camera/host.hang` announced when the sharer turns the camera on, reads its catalog,
// decodes a camera frame with OpenH264's decoder in the probe, and sees the broadcast withdrawn
// when the camera is turned off, then announced afresh on another camera.
// Usage: node --experimental-websocket camera.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR PROBE
// (inside a session bus of its own). Exit 77 skips.
import "./polyfills.mjs";
import { register } from "node:module";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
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

const [harnessBin, fakeBin, relayBin, workDir, probeBin] = process.argv.slice(2);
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
// Decodes one group of access units with the probe; answers its lines.
async function decodeGroup(units) {
  const probe = spawn(probeBin, [], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  probe.stdout.on("data", (d) => (out += d));
  const exited = new Promise((resolve) => probe.on("exit", (code) => resolve(code)));
  probe.stdin.write(Buffer.alloc(4));
  for (const unit of units) {
    const header = Buffer.alloc(4);
    header.writeUInt32BE(unit.length);
    probe.stdin.write(header);
    probe.stdin.write(unit);
  }
  probe.stdin.end();
  const code = await withTimeout(exited, 30000, "the decoder");
  return { code, lines: out.trim().split("\n").filter(Boolean) };
}

mkdirSync(workDir, { recursive: true });
const home = mkdtempSync(join(workDir, "camera-"));
const env = {
  ...process.env,
  XDG_CONFIG_HOME: join(home, "config"),
  XDG_DATA_HOME: join(home, "data"),
  XDG_RUNTIME_DIR: join(home, "run"),
  SPDLOG_LEVEL: "info",
  NO_COLOR: "1",
  VELLORA_HARNESS_CAMERA: "fake",
};
for (const dir of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME]) mkdirSync(dir, { recursive: true });
mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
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

const relay = run(relayBin, ["--port", "0"]);
const port = Number((await until("the relay", () => /listening on (\d+)/.exec(relay.out), 10000))[1]);
const session = {
  id: "s-cam",
  watch_url: "https://watch.example/s-cam",
  password: "pw",
  host_token: "host-cam",
  publish: { relay_url: `http://127.0.0.1:${port}/e2e?jwt=E2E-SECRET-GRANT`, broadcast: "e2e/cam.hang" },
  public: false,
};
const script = join(home, "service.json");
writeFileSync(
  script,
  JSON.stringify([
    { method: "POST", path: "/api/sessions", body: session },
    { method: "POST", path: "/api/sessions/s-cam/stop", status: 204, text: "" },
    { method: "POST", path: "/api/analytics/track", status: 204, text: "" },
  ]),
);
const service = run(fakeBin, ["--port", "0", "--script", script, "--record", join(home, "requests.jsonl")]);
const serviceUrl = (await until("the fake service", () => /listening on (http:\/\/\S+)/.exec(service.out), 10000))[1];

const harness = run(harnessBin, [], { env: { ...env, VELLORA_API_URL: serviceUrl } });
const send = (line) => harness.child.stdin.write(`${line}\n`);
let answered = 0;
// The next answer of `name` after those already taken.
const answer = async (name) => {
  const all = await until(`the answer of ${name}`, () => {
    const found = [...harness.out.matchAll(new RegExp(`^(ok|error) ${name} (.*)$`, "gm"))];
    return found.length > answered && found;
  });
  const m = all[answered++];
  return { ok: m[1] === "ok", value: JSON.parse(m[2]) };
};
const call = async (name, args = "{}") => {
  answered = [...harness.out.matchAll(new RegExp(`^(ok|error) ${name} `, "gm"))].length;
  send(`${name} ${args}`);
  return answer(name);
};
const states = () => [...harness.out.matchAll(/^event stream-status (.*)$/gm)].map((m) => JSON.parse(m[1]).state);

let failed = false;
try {
  const cameras = await call("list_cameras");
  check(
    cameras.ok && JSON.stringify(cameras.value) === '{"devices":[{"id":"fake-0","name":"Test camera"}]}',
    "list_cameras answers the camera",
    JSON.stringify(cameras.value),
  );
  const notLive = await call("set_camera", '{"enabled":true}');
  check(notLive.ok && notLive.value === null, "set_camera answers null while not live");

  const live = await call(
    "go_live",
    '{"displays":[],"record":false,"mic":false,"micDevice":null,"camera":false,"cameraDevice":null,"scheduled":null}',
  );
  check(live.ok && live.value.camera === false, "go_live answers LiveInfo with the camera off", JSON.stringify(live.value));
  await until("live", () => states().includes("live"));

  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const announced = viewer.announced(Moq.Path.from(""));
  const active = new Map();
  const events = [];
  (async () => {
    for (;;) {
      const entry = await announced.next();
      if (!entry) break;
      active.set(String(entry.path), entry.active);
      events.push(`${entry.active ? "+" : "-"}${entry.path}`);
    }
  })().catch(() => {});
  await until("the screen broadcast", () => active.get("e2e/cam.hang"));
  check(!active.get("camera/host.hang"), "no camera broadcast while the camera is off");

  for (const [round, device] of [
    [1, null],
    [2, "fake-0"],
  ]) {
    if (device) check((await call("set_camera_device", JSON.stringify({ device }))).ok, "set_camera_device answers null");
    const on = await call("set_camera", '{"enabled":true}');
    check(on.ok && on.value === null, `set_camera on (${round}) answers null`);
    await until("camera/host.hang announced", () => active.get("camera/host.hang"));
    check(true, `the viewer sees camera/host.hang announced (${round})`);
    const info = await call("live_info");
    check(info.value?.camera === true, "live_info reports the camera on");

    const broadcast = viewer.consume(Moq.Path.from("camera/host.hang"));
    const catalogTrack = broadcast.subscribe("catalog.json", 100);
    const renditions = await until("the camera's catalog", async () => {
      const catalog = await withTimeout(catalogTrack.readJson(), 10000, "a catalog version");
      const found = catalog?.video?.renditions ?? {};
      return Object.keys(found).length > 0 && found;
    });
    catalogTrack.close();
    const entry = renditions["0.avc3"];
    check(
      entry && entry.codedWidth === 640 && entry.codedHeight === 360 && entry.codec.startsWith("avc"),
      "the catalog lists 0.avc3 at 640x360",
      JSON.stringify(renditions),
    );

    // One group from its keyframe, decoded.
    const track = broadcast.subscribe("0.avc3", 60);
    const units = [];
    let group = null;
    await until("a group of camera frames", async () => {
      const next = await withTimeout(track.readFrameSequence(), 10000, "a camera frame");
      if (!next) throw new Error("the camera track ended");
      const { payload } = legacyFrame(next.data);
      if (group === null && next.frame !== 0) return false;
      if (group === null) group = next.group;
      if (next.group !== group) return true;
      units.push(Buffer.from(payload));
      return units.length >= 5;
    });
    track.close();
    const types = nalTypes(units[0]);
    check(types.includes(7) && types.includes(8) && types.includes(5), "the group opens with SPS, PPS and IDR", String(types));
    const decoded = await decodeGroup(units);
    const pictures = decoded.lines.filter((l) => l === "picture 640 360");
    check(decoded.code === 0 && pictures.length === units.length, "the camera frames decode at 640x360", decoded.lines.slice(-2).join("; "));

    const off = await call("set_camera", '{"enabled":false}');
    check(off.ok, `set_camera off (${round}) answers null`);
    await until("camera/host.hang withdrawn", () => active.get("camera/host.hang") === false);
    check(true, `the viewer sees camera/host.hang withdrawn (${round})`);
  }
  check(
    events.filter((e) => e.endsWith("camera/host.hang")).join(" ") ===
      "+camera/host.hang -camera/host.hang +camera/host.hang -camera/host.hang",
    "the camera broadcast came and went twice",
    events.join(" "),
  );
  check(harness.out.includes("camera on") && harness.out.includes("device=fake-0"), "the log names the chosen camera");

  viewer.close();
  const stopped = await call("stop");
  check(stopped.ok, "stop answers null");
  await until("ended", () => states().includes("ended"));
  check(!harness.out.includes("event camera-error"), "no camera error");
  harness.child.stdin.end();
  const code = await Promise.race([harness.exited, sleep(20000).then(() => "still running")]);
  check(code === 0, "the back end ends with nothing left running", String(code));
} catch (error) {
  failed = true;
  console.error(`camera failed: ${error?.stack ?? error}`);
} finally {
  for (const child of children) child.kill("SIGTERM");
  if (keyring) process.kill(Number(keyring[1]));
}
if (failed || failures.length) {
  console.log(`--- back end output ---\n${harness.out.slice(-6000)}\n${harness.err.slice(-2000)}`);
  process.exit(1);
}
process.exit(0);
