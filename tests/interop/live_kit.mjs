// What the live end-to-end runs share: a home and keyring of their own, a private X display (so
// that the windows they open and the monitors they define never reach another test), the test
// relay, the fake service, the headless back end, a viewer through the relay with the npm
// registry's moq-lite client, decoding what the viewer read with the H.264 probe, and the run's
// ending: every process it started ended, its home kept only when it failed.
import "./polyfills.mjs";
import { register } from "node:module";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

register("./hooks.mjs", import.meta.url);

export { sleep };

export const skip = (why) => {
  console.log(`skipped: ${why}`);
  process.exit(77);
};

export const has = (tool) => {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
};

export async function loadMoq() {
  console.debug = () => {};
  console.info = () => {};
  return import("@moq/lite");
}

export function checker() {
  const started = Date.now();
  const failures = [];
  const check = (ok, what, detail = "") => {
    const at = ((Date.now() - started) / 1000).toFixed(1).padStart(5);
    console.log(`${at}s ${ok ? "ok  " : "FAIL"} ${what}${detail ? `: ${detail}` : ""}`);
    if (!ok) failures.push(what);
    return ok;
  };
  return { check, failures };
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

export async function until(what, fn, ms = 20000) {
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

// Every process a run starts, ended by their own ids when the run is over.
export class Processes {
  constructor(env) {
    this.env = env;
    this.children = [];
  }
  run(bin, args, options = {}) {
    const child = spawn(bin, args, { stdio: ["pipe", "pipe", "pipe"], env: this.env, ...options });
    this.children.push(child);
    const proc = { child, out: "", err: "" };
    child.stdout?.on("data", (d) => (proc.out += d));
    child.stderr?.on("data", (d) => (proc.err += d));
    proc.exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
    return proc;
  }
  endAll() {
    for (const child of this.children) if (child.exitCode === null) child.kill("SIGTERM");
  }
}

// A folder of its own with the XDG folders the back end writes to, and a private keyring for
// the crash note's key. Answers the environment and the keyring daemon's pid.
export function privateHome(workDir, name) {
  mkdirSync(workDir, { recursive: true });
  const home = mkdtempSync(join(workDir, `${name}-`));
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_RUNTIME_DIR: join(home, "run"),
    NO_COLOR: "1",
  };
  for (const dir of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME]) mkdirSync(dir, { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const keyring = /GNOME_KEYRING_PID=(\d+)/.exec(
    execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { input: "\n", env, encoding: "utf8" }),
  );
  return { home, env, keyringPid: keyring ? Number(keyring[1]) : null };
}

// An X display of the run's own: Xvfb picks a free number and writes it on descriptor 3.
export async function privateDisplay(processes, size = "1920x1080") {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${size}x24`, "-noreset", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  processes.children.push(xvfb);
  let number = "";
  xvfb.stdio[3].on("data", (d) => (number += d));
  await until("the X display", () => /^\d+\n/.test(number), 10000);
  return `:${number.trim()}`;
}

export async function startRelay(processes, relayBin, port = 0, args = []) {
  const relay = processes.run(relayBin, ["--port", String(port), ...args]);
  const m = await until("the relay", () => /listening on (\d+)/.exec(relay.out), 10000);
  return { relay, port: Number(m[1]) };
}

// The fake service with one session whose grant points at the relay. `name` names the session
// (s-NAME) and its host token (host-NAME); `path` is the relay address's path. Answers the
// service's address and the file where it records the requests it had.
export async function startService(processes, fakeBin, home, { relayPort, broadcast, name = "e2e", path = "e2e", scheme = "http" }) {
  const id = `s-${name}`;
  const session = {
    id,
    watch_url: `https://watch.example/${id}`,
    password: "pw",
    host_token: `host-${name}`,
    publish: { relay_url: `${scheme}://127.0.0.1:${relayPort}/${path}?jwt=E2E-SECRET-GRANT`, broadcast },
    public: false,
  };
  const script = join(home, "service.json");
  const record = join(home, "requests.jsonl");
  writeFileSync(
    script,
    JSON.stringify([
      { method: "POST", path: "/api/sessions", body: session },
      { method: "POST", path: `/api/sessions/${id}/stop`, status: 204, text: "" },
      { method: "POST", path: "/api/analytics/track", status: 204, text: "" },
    ]),
  );
  const service = processes.run(fakeBin, ["--port", "0", "--script", script, "--record", record]);
  const url = (await until("the fake service", () => /listening on (http:\/\/\S+)/.exec(service.out), 10000))[1];
  return { url, record };
}

// The headless back end: `call` sends one command and waits for its own answer, also when the
// same command was called before; `close` ends its input and answers its exit code, or "still
// running" after 20 s.
export function startHarness(processes, harnessBin, env) {
  const harness = processes.run(harnessBin, [], { env });
  const answers = (name) => [...harness.out.matchAll(new RegExp(`^(ok|error) ${name} (.*)$`, "gm"))];
  harness.call = async (name, args = {}) => {
    const before = answers(name).length;
    harness.child.stdin.write(`${name} ${JSON.stringify(args)}\n`);
    const m = await until(`the answer of ${name}`, () => answers(name)[before], 60000);
    return { ok: m[1] === "ok", value: JSON.parse(m[2]) };
  };
  harness.states = () =>
    [...harness.out.matchAll(/^event stream-status (.*)$/gm)].map((m) => JSON.parse(m[1]).state);
  harness.lastStats = () => {
    const all = [...harness.out.matchAll(/^event stream-stats (.*)$/gm)];
    return all.length ? JSON.parse(all.at(-1)[1]) : null;
  };
  harness.close = () => {
    harness.child.stdin.end();
    return Promise.race([harness.exited, sleep(20000).then(() => "still running")]);
  };
  return harness;
}

// One run from its start to its exit: a home of its own (with `env` added to its environment),
// the moq-lite client, the checks, and the processes it starts. `body` gets them as
// {Moq, check, home, env, processes, start, atEnd}: `start` starts the relay, the fake service
// (see startService) and the back end set to it (with `quic` in the service's options the relay
// also listens for QUIC, the grant names an https:// relay and the back end trusts the relay's
// certificate through SSL_CERT_FILE; the answer's `relayArgs` restart the relay alike); `atEnd` adds what to do before the processes
// end (`failed` tells whether the run failed). Exits 1 when a check failed or the body threw,
// showing the back end's last output with each of `hide` replaced, and keeping the home; else
// removes the home and exits 0.
export async function liveRun(name, workDir, body, { env: extra = {}, hide = [] } = {}) {
  const Moq = await loadMoq();
  const { check, failures } = checker();
  const { home, env, keyringPid } = privateHome(workDir, name);
  Object.assign(env, extra);
  const processes = new Processes(env);
  const endings = [];
  let harness;
  // `quicProtocols` narrows what the relay's QUIC listener offers (["h3"]: WebTransport only).
  const start = async ({ harnessBin, fakeBin, relayBin }, { quic = false, quicProtocols, ...service }) => {
    // Over QUIC the relay keeps its certificate in the home, so that it survives a restart.
    const certificate = join(home, "relay-certificate.pem");
    const relayArgs = quic ? ["--quic", "--certificate", certificate] : [];
    if (quic && quicProtocols) relayArgs.push("--quic-protocols", quicProtocols.join(","));
    const { relay, port } = await startRelay(processes, relayBin, 0, relayArgs);
    const scheme = quic ? "https" : "http";
    const { url, record } = await startService(processes, fakeBin, home, { relayPort: port, scheme, ...service });
    const trust = quic ? { SSL_CERT_FILE: certificate } : {};
    harness = startHarness(processes, harnessBin, { ...env, VELLORA_API_URL: url, ...trust });
    return { relay, port, record, harness, relayArgs };
  };
  let failed = false;
  try {
    await body({ Moq, check, home, env, processes, start, atEnd: (fn) => endings.push(fn) });
  } catch (error) {
    failed = true;
    console.error(`${name} failed: ${error?.stack ?? error}`);
  }
  failed ||= failures.length > 0;
  try {
    for (const end of endings) await end(failed);
  } finally {
    processes.endAll();
    if (keyringPid) process.kill(keyringPid);
  }
  if (failed) {
    if (harness) {
      let out = `${harness.out.slice(-6000)}\n${harness.err.slice(-2000)}`;
      for (const secret of hide) out = out.replaceAll(secret, "[secret]");
      console.log(`--- back end output ---\n${out}`);
    }
    process.exit(1);
  }
  rmSync(home, { recursive: true, force: true });
  process.exit(0);
}

export const goLiveArgs = {
  displays: [],
  record: false,
  mic: false,
  micDevice: null,
  camera: false,
  cameraDevice: null,
  scheduled: null,
};

// The broadcasts the viewer sees announced now, kept up to date in the background, and every
// change in turn ("+path" when announced, "-path" when withdrawn).
export function followAnnounced(Moq, viewer) {
  const active = new Set();
  const events = [];
  const announced = viewer.announced(Moq.Path.from(""));
  (async () => {
    for (;;) {
      const entry = await announced.next();
      if (!entry) return;
      if (entry.active) active.add(String(entry.path));
      else active.delete(String(entry.path));
      events.push(`${entry.active ? "+" : "-"}${entry.path}`);
    }
  })().catch(() => {});
  return { active, events };
}

// The renditions of a broadcast's catalog as it lists them, once `count` are listed (one version
// per rendition added: the last lists them all). One read at a time and none abandoned: a
// version read after a given-up wait would be lost, and with it maybe the last one.
export async function catalogRenditions(broadcast, count = 1, ms = 60000) {
  const track = broadcast.subscribe("catalog.json", 100);
  const end = Date.now() + ms;
  try {
    for (;;) {
      const catalog = await withTimeout(track.readJson(), end - Date.now(), `a catalog with ${count} renditions`);
      if (!catalog) throw new Error("the catalog track ended");
      const listed = catalog.video?.renditions ?? {};
      if (Object.keys(listed).length >= count) return listed;
    }
  } finally {
    track.close();
  }
}

// The renditions of a screen's catalog, {name: [width, height]}, once `count` are listed.
export async function renditions(broadcast, count = 1) {
  const listed = await catalogRenditions(broadcast, count);
  return Object.fromEntries(Object.entries(listed).map(([name, r]) => [name, [r.codedWidth, r.codedHeight]]));
}

// The NAL unit types of an Annex B access unit.
export function nalTypes(annexb) {
  const types = [];
  for (let i = 0; i + 3 < annexb.length; i++) {
    if (annexb[i] === 0 && annexb[i + 1] === 0 && annexb[i + 2] === 1) {
      types.push(annexb[i + 3] & 0x1f);
      i += 3;
    }
  }
  return types;
}

// A legacy video frame: a QUIC varint timestamp (µs of the stream's own clock), then the access
// unit.
export function legacyFrame(bytes) {
  const size = 1 << (bytes[0] >> 6);
  let timestamp = BigInt(bytes[0] & 0x3f);
  for (let i = 1; i < size; i++) timestamp = (timestamp << 8n) | BigInt(bytes[i]);
  return { timestamp, payload: bytes.subarray(size) };
}

// Reads a rendition in the background from its next group on: every access unit with the time
// it arrived (`at`, this process's clock) and its timestamp (`ts`, µs of the stream's clock).
// `stop()` ends the reading and answers the groups read.
export function recordRendition(broadcast, name) {
  const track = broadcast.subscribe(name, 60);
  const groups = [];
  const stopped = Promise.withResolvers();
  const done = (async () => {
    // One read at a time and none abandoned: a frame read after a given-up wait would be lost,
    // and every frame after it would miss its reference.
    for (;;) {
      const next = await Promise.race([track.readFrameSequence(), stopped.promise]);
      if (!next || next === stopped) break;
      const { timestamp, payload } = legacyFrame(next.data);
      const unit = { data: Buffer.from(payload), at: Date.now(), ts: Number(timestamp) };
      if (next.frame === 0) groups.push({ sequence: next.group, units: [unit] });
      else if (groups.length && groups.at(-1).sequence === next.group) groups.at(-1).units.push(unit);
    }
  })();
  return {
    // The groups read so far, for a look while the reading goes on.
    snapshot: () => groups.map((g) => ({ sequence: g.sequence, units: [...g.units] })),
    async stop() {
      stopped.resolve(stopped);
      await done;
      track.close();
      return groups;
    },
  };
}

// Feeds groups of access units to the probe, each from its keyframe; with `dir` it keeps one grey
// picture per distinct decoded picture there. Answers its exit code and its lines, one per unit.
export async function probe(probeBin, groups, dir = null) {
  const args = [];
  if (dir) {
    mkdirSync(dir, { recursive: true });
    args.push("--pictures", dir);
  }
  const child = spawn(probeBin, args, { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  for (const group of groups) {
    child.stdin.write(Buffer.alloc(4));
    for (const unit of group) {
      const header = Buffer.alloc(4);
      header.writeUInt32BE(unit.length);
      child.stdin.write(header);
      child.stdin.write(unit);
    }
  }
  child.stdin.end();
  const code = await withTimeout(exited, 60000, "the decoder");
  return { code, lines: out.trim().split("\n").filter(Boolean) };
}

// Decodes groups read by recordRendition, keeping their pictures in `dir`. Answers one entry per
// unit: {at, ts, picture, width} where picture names the file, or null when the unit gave none.
export async function decodeGroups(probeBin, groups, dir) {
  const units = groups.flatMap((g) => g.units);
  const { code, lines } = await probe(probeBin, groups.map((g) => g.units.map((u) => u.data)), dir);
  if (code !== 0 || lines.length !== units.length)
    throw new Error(`the decoder answered ${lines.length} lines for ${units.length} units: ${lines.at(-1)}`);
  return units.map((unit, i) => {
    const m = /^picture (\d+) (\d+) (\w+)$/.exec(lines[i]);
    return { at: unit.at, ts: unit.ts, picture: m ? join(dir, `${m[3]}.pgm`) : null, width: m ? Number(m[1]) : 0 };
  });
}

// A grey picture written by the probe: {width, height, pixels}.
export function readPgm(path) {
  const bytes = readFileSync(path);
  const m = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.subarray(0, 32).toString("latin1"));
  if (!m) throw new Error(`${path} is not a grey picture`);
  const width = Number(m[1]);
  const height = Number(m[2]);
  return { width, height, pixels: bytes.subarray(m[0].length, m[0].length + width * height) };
}

export function writePgm(path, { width, height, pixels }) {
  writeFileSync(path, Buffer.concat([Buffer.from(`P5\n${width} ${height}\n255\n`), pixels]));
}

export function crop(picture, x, y, width, height) {
  const w = Math.min(width, picture.width - x);
  const h = Math.min(height, picture.height - y);
  const pixels = Buffer.alloc(w * h);
  for (let row = 0; row < h; row++)
    picture.pixels.copy(pixels, row * w, (y + row) * picture.width + x, (y + row) * picture.width + x + w);
  return { width: w, height: h, pixels };
}

// Pixels that differ by more than a coding error could: text that changed, not a picture coded
// again a little better.
export function changedPixels(a, b) {
  if (a.width !== b.width || a.height !== b.height) return a.width * a.height;
  let changed = 0;
  for (let i = 0; i < a.pixels.length; i++) if (Math.abs(a.pixels[i] - b.pixels[i]) > 64) changed++;
  return changed;
}
