// Interop test: the npm registry's moq-lite implementation against our relay layer, through the
// loopback test relay, in both directions.
//   1. our layer publishes (moq-sample): the JavaScript client subscribes, validates catalog.json
//      with the third-party catalog schema and reads H.264 frames of 0.avc3;
//   2. the JavaScript client publishes a voice broadcast: our layer (moq-consume) reads its
//      catalog and frames.
// Usage: node --experimental-websocket interop.mjs RELAY SAMPLE CONSUME
import assert from "node:assert/strict";

import { Processes, startRelay, withTimeout } from "../kit/e2e.mjs";
import { legacyFrame, loadMoq, nalTypes } from "./viewer.mjs";
import { serveVoice, voiceCatalog } from "./voice_feed.mjs";

const [relayBin, sampleBin, consumeBin] = process.argv.slice(2);
if (!relayBin || !sampleBin || !consumeBin) {
  console.error("usage: interop.mjs RELAY SAMPLE CONSUME");
  process.exit(2);
}

const Moq = await loadMoq();
const Catalog = await import("@moq/hang/catalog");

const processes = new Processes();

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
  const sample = processes.run(sampleBin, [url.toString(), name, "--seconds", "3", "--wait-subscriber", "15"]);
  await withTimeout(announced, 30000, "announcement of our broadcast");

  const broadcast = connection.consume(Moq.Path.from(name));
  const catalogTrack = broadcast.subscribe("catalog.json", 100);
  const raw = await withTimeout(catalogTrack.readFrame(), 30000, "catalog frame");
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
    const group = await withTimeout(video.nextGroupOrdered(), 30000, "video group");
    assert.ok(group, "video track ended early");
    groups++;
    for (let index = 0; ; index++) {
      const frame = await withTimeout(group.readFrame(), 30000, "video frame");
      if (!frame) break;
      const { timestamp: stamp, payload } = legacyFrame(frame);
      const timestamp = Number(stamp);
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
  const code = await withTimeout(sample.exited, 60000, "moq-sample exit");
  assert.equal(code, 0, `moq-sample failed: ${sample.err}`);
  connection.close();
  console.log(`ours -> theirs: catalog valid, ${frames} frames in ${groups} groups read`);
}

// 2. The third-party client publishes; our layer consumes.
async function weConsumeTheirs(url) {
  const path = "voices/js.hang";
  const connection = await Moq.Connection.connect(url);
  const broadcast = new Moq.Broadcast();
  connection.publish(Moq.Path.from(path), broadcast);
  Catalog.RootSchema.parse(voiceCatalog);
  let stop = false;
  const serving = serveVoice(broadcast, () => stop);
  // Its own bound (the last argument) only ends a run that fails: generous for a busy machine.
  const consume = processes.run(consumeBin, [url.toString(), "voices", path, "5", "60"]);
  const code = await withTimeout(consume.exited, 90000, "moq-consume exit");
  stop = true;
  assert.equal(code, 0, `moq-consume failed: ${consume.err}`);
  const summary = JSON.parse(consume.out.trim().split("\n").pop());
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
  const sessions = [...relay.out.matchAll(/session over (\S+)/g)].map((m) => m[1]);
  assert.ok(sessions.length >= 4, `expected at least 4 sessions, the relay saw ${sessions.length}`);
  for (const protocol of sessions) assert.equal(protocol.split(".")[0], "qmux-00");
  console.log(`sessions over ${[...new Set(sessions)].join(", ")}`);
}

let failed = false;
const { relay, port } = await startRelay(processes, relayBin);
const url = new URL(`http://127.0.0.1:${port}/`);
try {
  await withTimeout(theyConsumeOurs(url), 60000, "ours -> theirs");
  await withTimeout(weConsumeTheirs(url), 60000, "theirs -> ours");
  checkCarriages(relay);
} catch (error) {
  failed = true;
  console.error(`interop failed: ${error?.stack ?? error}`);
} finally {
  processes.endAll();
  await relay.exited;
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
