// Interop test: the npm registry's moq-lite implementation against our relay layer, through the
// loopback test relay, in both directions.
//   1. our layer publishes (moq-sample): the JavaScript client subscribes, validates catalog.json
//      with the third-party catalog schema and reads H.264 frames of 0.avc3;
//   2. the JavaScript client publishes a voice broadcast: our layer (moq-consume) reads its
//      catalog and frames.
// Usage: node --experimental-websocket interop.mjs RELAY SAMPLE CONSUME
import "./polyfills.mjs";
import { register } from "node:module";
import { spawn } from "node:child_process";
import assert from "node:assert/strict";

register("./hooks.mjs", import.meta.url);

const [relayBin, sampleBin, consumeBin] = process.argv.slice(2);
if (!relayBin || !sampleBin || !consumeBin) {
  console.error("usage: interop.mjs RELAY SAMPLE CONSUME");
  process.exit(2);
}

// The third-party packages log chatter on debug and info; keep the test output readable.
console.debug = () => {};
console.info = () => {};

const Moq = await import("@moq/lite");
const Catalog = await import("@moq/hang/catalog");

const children = [];
function run(bin, args) {
  const child = spawn(bin, args, { stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const done = new Promise((resolve) => {
    child.on("exit", (code) => resolve({ code, out, err }));
  });
  return { child, done, output: () => out };
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

async function startRelay() {
  const relay = run(relayBin, ["--port", "0"]);
  const port = await withTimeout(
    new Promise((resolve, reject) => {
      relay.child.stdout.on("data", () => {
        const m = /listening on (\d+)/.exec(relay.output());
        if (m) resolve(Number(m[1]));
      });
      relay.child.on("exit", (code) => reject(new Error(`relay exited with ${code}`)));
    }),
    10000,
    "relay start",
  );
  return { relay, url: new URL(`http://127.0.0.1:${port}/`) };
}

function readVarint(bytes) {
  const first = bytes[0];
  const size = 1 << (first >> 6);
  let value = BigInt(first & 0x3f);
  for (let i = 1; i < size; i++) value = (value << 8n) | BigInt(bytes[i]);
  return { value: Number(value), size };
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

async function waitForAnnounce(connection, prefix, path) {
  const announced = connection.announced(Moq.Path.from(prefix));
  for (;;) {
    const entry = await announced.next();
    if (!entry) throw new Error("announcements ended");
    if (entry.path === path && entry.active) return;
  }
}

// 1. Our layer publishes; the third-party client subscribes.
async function theyConsumeOurs(url) {
  const name = "interop/ours.hang";
  const connection = await Moq.Connection.connect(url);
  const announced = waitForAnnounce(connection, "interop", name);
  const sample = run(sampleBin, [url.toString(), name, "--seconds", "3", "--wait-subscriber", "15"]);
  await withTimeout(announced, 15000, "announcement of our broadcast");

  const broadcast = connection.consume(Moq.Path.from(name));
  const catalogTrack = broadcast.subscribe("catalog.json", 100);
  const raw = await withTimeout(catalogTrack.readFrame(), 10000, "catalog frame");
  assert.ok(raw, "no catalog frame");
  const catalog = Catalog.decode(raw); // throws when the schema refuses it
  const rendition = catalog.video?.renditions?.["0.avc3"];
  assert.ok(rendition, "catalog lacks 0.avc3");
  assert.match(rendition.codec, /^avc3\.[0-9a-f]{6}$/);
  assert.equal(rendition.container?.kind ?? "legacy", "legacy");
  assert.equal(rendition.codedWidth, 320);
  assert.equal(rendition.codedHeight, 240);

  const video = broadcast.subscribe("0.avc3", 60);
  let groups = 0;
  let frames = 0;
  let last = -1;
  while (groups < 2) {
    const group = await withTimeout(video.nextGroupOrdered(), 10000, "video group");
    assert.ok(group, "video track ended early");
    groups++;
    for (let index = 0; ; index++) {
      const frame = await withTimeout(group.readFrame(), 10000, "video frame");
      if (!frame) break;
      const { value: timestamp, size } = readVarint(frame);
      const payload = frame.subarray(size);
      assert.ok(timestamp > last, `timestamps must increase (${timestamp} after ${last})`);
      last = timestamp;
      if (index === 0) {
        const types = nalTypes(payload);
        assert.ok(types.includes(7) && types.includes(8) && types.includes(5),
          `a group must start with SPS, PPS and IDR, got NAL types ${types}`);
        assert.ok(types.indexOf(7) < types.indexOf(5), "SPS must come before the IDR");
      }
      frames++;
    }
  }
  const result = await withTimeout(sample.done, 20000, "moq-sample exit");
  assert.equal(result.code, 0, `moq-sample failed: ${result.err}`);
  connection.close();
  console.log(`ours -> theirs: catalog valid, ${frames} frames in ${groups} groups read`);
}

// 2. The third-party client publishes; our layer consumes.
async function weConsumeTheirs(url) {
  const path = "voices/js.hang";
  const connection = await Moq.Connection.connect(url);
  const broadcast = new Moq.Broadcast();
  connection.publish(Moq.Path.from(path), broadcast);
  const catalogJson = {
    audio: {
      renditions: {
        audio: {
          codec: "opus",
          sampleRate: 48000,
          numberOfChannels: 1,
          bitrate: 32000,
          container: { kind: "legacy" },
        },
      },
    },
  };
  Catalog.RootSchema.parse(catalogJson);
  let stop = false;
  const serving = (async () => {
    for (;;) {
      const request = await broadcast.requested();
      if (!request) return;
      const { track } = request;
      if (track.name === "catalog.json") {
        track.writeJson(catalogJson);
      } else if (track.name === "audio") {
        (async () => {
          for (let i = 0; !stop && i < 500; i++) {
            const ts = i * 20000;
            const payload = new Uint8Array([0xfc, i & 0xff, 0x01, 0x02]);
            const frame = new Uint8Array(4 + payload.length);
            // 4-byte varint timestamp
            frame.set([0x80 | ((ts >>> 24) & 0x3f), (ts >>> 16) & 0xff, (ts >>> 8) & 0xff, ts & 0xff]);
            frame.set(payload, 4);
            try {
              track.writeFrame(frame);
            } catch {
              return; // the subscriber went away
            }
            await new Promise((r) => setTimeout(r, 20));
          }
          track.close();
        })();
      } else {
        track.close(new Error("not found"));
      }
    }
  })();
  const consume = run(consumeBin, [url.toString(), "voices", path, "5", "20"]);
  const result = await withTimeout(consume.done, 25000, "moq-consume exit");
  stop = true;
  assert.equal(result.code, 0, `moq-consume failed: ${result.err}`);
  const summary = JSON.parse(result.out.trim().split("\n").pop());
  assert.equal(summary.track, "audio");
  assert.equal(summary.catalog.audio.renditions.audio.codec, "opus");
  assert.equal(summary.catalog.audio.renditions.audio.sampleRate, 48000);
  assert.equal(summary.timestamps.length, 5);
  for (let i = 1; i < summary.timestamps.length; i++) {
    assert.ok(summary.timestamps[i] > summary.timestamps[i - 1], "timestamps must increase");
  }
  assert.ok(summary.sizes.every((s) => s === 4), "payloads arrive whole");
  broadcast.close();
  connection.close();
  void serving;
  console.log(`theirs -> ours: catalog and ${summary.timestamps.length} frames read`);
}

// Every session, ours and theirs, must have run over the carriage both sides prefer. (The
// third-party client offers no application protocol over WebSocket, so it gets bare "qmux-00" and
// the version from SETUP; ours gets "qmux-00.moq-lite-04".)
function checkCarriages(relay) {
  const sessions = [...relay.output().matchAll(/session over (\S+)/g)].map((m) => m[1]);
  assert.ok(sessions.length >= 4, `expected at least 4 sessions, the relay saw ${sessions.length}`);
  for (const protocol of sessions) assert.equal(protocol.split(".")[0], "qmux-00");
  console.log(`sessions over ${[...new Set(sessions)].join(", ")}`);
}

let failed = false;
const { relay, url } = await startRelay();
try {
  await withTimeout(theyConsumeOurs(url), 60000, "ours -> theirs");
  await withTimeout(weConsumeTheirs(url), 60000, "theirs -> ours");
  checkCarriages(relay);
} catch (error) {
  failed = true;
  console.error(`interop failed: ${error?.stack ?? error}`);
} finally {
  for (const child of children) child.kill("SIGTERM");
  await relay.done;
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
