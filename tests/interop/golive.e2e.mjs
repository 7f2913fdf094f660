// Going live end to end, as a person does it: the headless back end (the harness) goes live on
// the X display against the fake service, whose grant points at the loopback test relay; the
// npm registry's moq-lite client, as a viewer through the relay, sees the screen broadcast and
// the voice broadcast and reads the statistics; it decodes every rendition of the screen (with
// OpenH264's decoder in the probe, as the client has none), each group from its keyframe at the
// catalog's size, follows the pointer that xdotool moves on the X screen, and sees the screen's
// frame rate drop while nobody watches and come back when a viewer returns; the relay goes away
// and comes back; `stop` ends the session at the service and leaves no crash note and no stream
// behind.
// With CARRIAGE "quic" the sharer reaches the relay over QUIC (an https:// relay URL, the relay's
// self-signed certificate trusted through SSL_CERT_FILE) while the viewer stays on the WebSocket.
// Usage: node --experimental-websocket golive.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR PROBE
// [CARRIAGE] (inside a session bus of its own). Exit 77 skips.
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { goLiveArgs, liveRun, needs, recordedRequests, sleep, startRelay, until, withTimeout } from "../kit/e2e.mjs";
import { followAnnounced, legacyFrame, loadMoq, nalTypes, probe, renditions } from "./viewer.mjs";

const movePointer = (x, y) => promisify(execFile)("xdotool", ["mousemove", String(x), String(y)]);

const [harnessBin, fakeBin, relayBin, workDir, probeBin, carriage = "websocket"] = process.argv.slice(2);
// With CARRIAGE "webtransport" the relay's QUIC listener offers HTTP/3 alone, so the session runs
// inside WebTransport on the QUIC connection.
const webtransport = carriage === "webtransport";
const quic = carriage === "quic" || webtransport;
needs({ display: true, bus: true, tools: ["xdotool", "gnome-keyring-daemon"] });
const Moq = await loadMoq();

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
  const decoded = await probe(probeBin, groups.map((g) => g.units));
  const units = groups.reduce((n, g) => n + g.units.length, 0);
  const pictures = decoded.lines.filter((l) => l.startsWith("picture "));
  const wrong = pictures.filter((l) => l !== `picture ${size[0]} ${size[1]}`);
  if (decoded.code !== 0) problems.push(`the decoder: ${decoded.lines.at(-1)}`);
  if (decoded.lines.length !== units) problems.push(`${decoded.lines.length} answers for ${units} units`);
  if (pictures.length === 0) problems.push("no picture");
  if (wrong.length) problems.push(`pictures of another size: ${wrong[0]}`);
  return { track, groups: groups.length, pictures: pictures.length, problems };
}

await liveRun(webtransport ? "golive-webtransport" : quic ? "golive-quic" : "golive", workDir, async ({ check, env, processes, start }) => {
  const started = await start({ harnessBin, fakeBin, relayBin }, {
    broadcast: "e2e/s.hang",
    quic,
    quicProtocols: webtransport ? ["h3"] : undefined,
  });
  const { port, record, harness, relayArgs } = started;
  let { relay } = started;
  const note = join(env.XDG_CONFIG_HOME, "app.vellora.sharer", "live.json");

  const live = await harness.call("go_live", goLiveArgs);
  check(live.ok && live.value.id === "s-e2e", "go_live answers LiveInfo", JSON.stringify(live.value));
  check(live.ok && live.value.screens.length === 1 && live.value.screens[0] === null, "the main display is streamed");
  await until("live", () => harness.states().includes("live"));
  check(harness.states()[0] === "connecting", "the status goes connecting, then live", harness.states().join(" "));
  check(existsSync(note), "the crash note names the live session");
  const sessions = () => relay.out.split("\n").filter((l) => l.startsWith("session over "));
  const overQuic = webtransport ? /^session over quic\.h3\.moq-lite-0[34]$/ : /^session over quic\.moq-lite-0[34]$/;
  if (quic) {
    // The relay's line about the session comes through a pipe of its own, and may be read after
    // the back end's "live".
    const over = await until("the sharer's session at the relay", () => sessions().some((l) => overQuic.test(l))).catch(() => false);
    check(over, webtransport ? "the sharer's session runs over WebTransport" : "the sharer's session runs over QUIC", sessions().join(", "));
  }

  // A viewer through the relay: the third-party client.
  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const { active } = followAnnounced(Moq, viewer);
  await until("both broadcasts announced", () => active.has("e2e/s.hang") && active.has("voices/host.hang"));
  check(true, "the viewer sees the screen broadcast and voices/host.hang", [...active].join(" "));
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
    });

  // Every rendition of the catalog, decoded by a viewer through the relay.
  const broadcast = viewer.consume(Moq.Path.from("e2e/s.hang"));
  const listed = await renditions(broadcast, 2);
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
  const unwatchedAt = Date.now();
  const idle = await latestStats("an unwatched screen", (s) => s.watching === false && s.fps === null);
  check(true, "an unwatched screen drops its frame rate", JSON.stringify(idle));
  const rewatchedAt = Date.now();
  const again = await readRendition(broadcast, "1.avc3", listed["1.avc3"], 1000);
  check(again.problems.length === 0, "a returning viewer starts on a keyframe group", again.problems.join("; "));
  const back = await latestStats("a watched screen again", (s) => s.watching === true && s.fps > 0);
  check(back.fps_target >= 20, "the frame rate comes back with the viewer", JSON.stringify(back));
  // The back end keeps an unwatched capture open for 15 s. A machine slow enough to report the
  // unwatched screen later than that has released it by the time the viewer is back: then the
  // capture must have been released and started again, rather than kept.
  const away = rewatchedAt - unwatchedAt;
  if (away < 12000)
    check(harness.out.includes("watched again; the display was still open"), "the capture was kept for a viewer back within 15 s", `back after ${away} ms`);
  else
    check(
      /capture stopped; released source[\s\S]*capturing/.test(harness.out) || harness.out.includes("watched again; the display was still open"),
      "a viewer back late finds the capture released and started again, or still open",
      `back after ${away} ms`,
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
  await until("connecting after the drop", () => harness.states().filter((s) => s === "connecting").length >= 2);
  ({ relay } = await startRelay(processes, relayBin, port, relayArgs));
  await until("live again", () => harness.states().filter((s) => s === "live").length >= 2, 30000);
  check(true, "a dropped relay is survived", harness.states().join(" "));
  if (quic) {
    await until("the session over QUIC again", () => sessions().some((l) => l.startsWith("session over quic.")));
    check(true, "the sharer comes back over QUIC");
  }

  const stopped = await harness.call("stop");
  check(stopped.ok && stopped.value === null, "stop answers null");
  await until("ended", () => harness.states().includes("ended"));
  const requests = recordedRequests(record);
  const stops = requests.filter((r) => r.target === "/api/sessions/s-e2e/stop");
  check(stops.length === 1 && stops[0].headers.authorization === "Bearer host-e2e", "the session is ended at the service");
  check(!existsSync(note), "the crash note is gone");
  const code = await harness.close();
  check(code === 0, "the back end ends with nothing left running", String(code));
  check(!harness.out.includes("E2E-SECRET-GRANT"), "the grant never shows in the output");
}, { env: { SPDLOG_LEVEL: "info" } });
