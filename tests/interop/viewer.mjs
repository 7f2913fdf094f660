// A viewer of a live session through the test relay, with the npm registry's moq-lite client
// (installed here by `npm ci`), and decoding what it read with the H.264 probe: announcements,
// catalogs, renditions read frame by frame, and the grey pictures the probe writes.
import "./polyfills.mjs";
import { register } from "node:module";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { withTimeout } from "../kit/e2e.mjs";

register("./hooks.mjs", import.meta.url);

// The client; the chatter the third-party packages log on debug and info is kept out of the
// test's output.
export async function loadMoq() {
  console.debug = () => {};
  console.info = () => {};
  return import("@moq/lite");
}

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
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  // A probe that stopped early (what it printed says why) closes its input: the writes still
  // queued then fail, which is no reason to end the whole run unexplained.
  child.stdin.on("error", () => {});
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
  return { code, lines: out.trim().split("\n").filter(Boolean), err: err.trim().slice(-1500) };
}

// Decodes groups read by recordRendition, keeping their pictures in `dir`. Answers one entry per
// unit: {at, ts, picture, width} where picture names the file, or null when the unit gave none.
export async function decodeGroups(probeBin, groups, dir) {
  const units = groups.flatMap((g) => g.units);
  const { code, lines, err } = await probe(probeBin, groups.map((g) => g.units.map((u) => u.data)), dir);
  if (code !== 0 || lines.length !== units.length)
    throw new Error(`the decoder answered ${lines.length} lines for ${units.length} units (exit ${code}): ${lines.at(-1)}${err ? `; it said: ${err}` : ""}`);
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
