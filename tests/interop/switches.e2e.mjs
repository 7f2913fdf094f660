// A live session that changes while it runs, as a sharer changes it: on an X display of its own,
// split into the whole screen and a second monitor, the headless back end goes live on the main
// display; a viewer through the test relay (the npm registry's moq-lite client) sees the second
// screen's broadcast come when `add_screens` adds it (and decodes it at its size), a second add
// of the same display streams nothing more, and the broadcast goes when `remove_screens` takes it
// out while the main screen goes on; the last screen cannot be removed. Then `set_paused`: the
// pictures the viewer decodes stop changing while paused and move again after it.
// Usage: node --experimental-websocket switches.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR PROBE
// (inside a session bus of its own). Exit 77 skips.
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { goLiveArgs, liveRun, needs, privateDisplay, sleep, until } from "../kit/e2e.mjs";
import { changedPixels, decodeGroups, followAnnounced, loadMoq, readPgm, recordRendition, renditions } from "./viewer.mjs";

const [harnessBin, fakeBin, relayBin, workDir, probeBin] = process.argv.slice(2);
needs({ bus: true, tools: ["Xvfb", "xrandr", "xterm", "gnome-keyring-daemon"] });
const Moq = await loadMoq();

await liveRun("switches", workDir, async ({ check, home, env, processes, start }) => {
  const display = await privateDisplay(processes);
  env.DISPLAY = display;
  env.SPDLOG_LEVEL = "info";
  // A second monitor over the lower right of the screen, as RandR lets a desktop define one; the
  // whole screen, at the origin, stays the primary display.
  await promisify(execFile)("xrandr", ["--setmonitor", "SIDE", "1280/338x720/190+640+360", "none"], { env });
  // Something that changes on both screens all the time.
  processes.run("xterm", [
    "-geometry", "60x10+700+400", "-fa", "Monospace", "-fs", "14",
    "-e", "sh", "-c", "while :; do date +%s.%N; sleep 0.05; done",
  ]);

  const { port, harness } = await start({ harnessBin, fakeBin, relayBin }, { broadcast: "e2e/s.hang" });

  const listed = await harness.call("list_displays");
  const ids = listed.ok ? listed.value.map((d) => d.id) : [];
  check(
    ids.includes("monitor:SIDE") && listed.value[0].primary && listed.value[0].id !== "monitor:SIDE",
    "the second monitor is a display beside the primary one",
    JSON.stringify(listed.value),
  );

  const live = await harness.call("go_live", goLiveArgs);
  check(live.ok && JSON.stringify(live.value.screens) === "[null]", "go_live streams the main display", JSON.stringify(live.value));
  await until("live", () => harness.states().includes("live"));

  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const { active } = followAnnounced(Moq, viewer);
  await until("the main screen announced", () => active.has("e2e/s.hang"));

  // Adding the second screen: its broadcast comes, with pictures of its own size.
  const added = await harness.call("add_screens", { displays: ["monitor:SIDE"] });
  check(added.ok && JSON.stringify(added.value) === '[null,"monitor:SIDE"]', "add_screens answers both screens", JSON.stringify(added.value));
  await until("the second screen announced", () => active.has("e2e/s-2.hang"));
  check(true, "the viewer sees the second screen's broadcast", [...active].join(" "));
  const side = viewer.consume(Moq.Path.from("e2e/s-2.hang"));
  const sideRenditions = await renditions(side);
  const [sideTrack, sideSize] = Object.entries(sideRenditions)[0];
  check(JSON.stringify(sideSize) === "[1280,720]", "the second screen has the monitor's size", JSON.stringify(sideRenditions));
  const sideReading = recordRendition(side, sideTrack);
  // Its capture starts with the first viewer, which takes a while on a busy machine.
  await until("the second screen's first frames", () => sideReading.snapshot().some((g) => g.units.length > 1), 30000).catch(() => {});
  await sleep(1000);
  const sideUnits = await decodeGroups(probeBin, await sideReading.stop(), join(home, "side"));
  const sidePictures = sideUnits.filter((u) => u.picture);
  check(
    sidePictures.length > 0 && sidePictures.every((u) => u.width === 1280),
    "the viewer decodes the second screen",
    `${sidePictures.length} pictures`,
  );

  // The same display again, by id: nothing more is streamed.
  const again = await harness.call("add_screens", { displays: ["monitor:SIDE"] });
  check(again.ok && JSON.stringify(again.value) === '[null,"monitor:SIDE"]', "a second add of one display streams it once", JSON.stringify(again.value));
  check(!active.has("e2e/s-3.hang"), "no third broadcast");

  // Removing it: its broadcast goes, the main screen goes on.
  const removed = await harness.call("remove_screens", { displays: ["monitor:SIDE"] });
  check(removed.ok && JSON.stringify(removed.value) === "[null]", "remove_screens answers the main screen alone", JSON.stringify(removed.value));
  await until("the second screen withdrawn", () => !active.has("e2e/s-2.hang"), 30000);
  check(active.has("e2e/s.hang"), "the second broadcast is withdrawn while the main one stays", [...active].join(" "));
  const last = await harness.call("remove_screens", { displays: [null] });
  check(
    !last.ok && last.value === "it's the only screen being streamed; stop streaming instead",
    "the last screen cannot be removed",
    JSON.stringify(last.value),
  );

  // Pausing: the main screen's pictures freeze and move again. A picture can reach the viewer
  // long after it was encoded on a busy machine, so each is placed by its timestamp against the
  // stream's own clock, which `chat_moment` reads, rather than by when it arrived.
  const streamMs = async () => {
    const moment = await harness.call("chat_moment");
    if (!moment.ok || typeof moment.value?.stream_ms !== "number")
      throw new Error(`chat_moment answered ${JSON.stringify(moment.value)}`);
    return moment.value.stream_ms;
  };
  const main = viewer.consume(Moq.Path.from("e2e/s.hang"));
  const mainRenditions = await renditions(main, 2);
  const [smallTrack] = Object.entries(mainRenditions).find(([, size]) => size[0] === 1280) ?? [];
  const reading = recordRendition(main, smallTrack);
  // Enough pictures on either side of the pause to see the screen move, however slowly a busy
  // machine encodes them.
  const recorded = async (from) => {
    await sleep(4000);
    const count = () => reading.snapshot().flatMap((g) => g.units).filter((u) => u.ts >= from * 1000).length;
    await until("pictures to compare", () => count() >= 8, 30000).catch(() => {});
  };
  await recorded(0);
  const beforePause = await streamMs();
  const paused = await harness.call("set_paused", { paused: true });
  // The switch is written before it answers; the clock's reading after it, in whole ms, is
  // rounded up so that nothing stamped before the switch counts as paused.
  const pausedBy = (await streamMs()) + 1;
  const pausedAt = Date.now();
  check(paused.ok && paused.value === null, "set_paused answers null");
  await sleep(3000);
  const resumeSent = Date.now();
  const resumed = await harness.call("set_paused", { paused: false });
  const resumedBy = (await streamMs()) + 1;
  await recorded(resumedBy);
  const units = await decodeGroups(probeBin, await reading.stop(), join(home, "main"));
  const pictures = (keep) => units.filter((u) => u.picture && keep(u)).map((u) => u.picture);
  const movement = (list) => {
    let most = 0;
    const first = list.length ? readPgm(list[0]) : null;
    for (const p of new Set(list)) most = Math.max(most, changedPixels(first, readPgm(p)));
    return most;
  };
  const before = pictures((u) => u.ts < beforePause * 1000);
  // Stamped after the switch was written and read before the resume was even sent: every one of
  // them was encoded while paused, however late it arrived. A still picture is mostly not sent
  // again at all, so there may be none; a picture that moves shows as several that differ.
  const during = pictures((u) => u.ts >= pausedBy * 1000 && u.at < resumeSent);
  const after = pictures((u) => u.ts >= resumedBy * 1000);
  check(movement(before) > 50, "the picture moves before the pause", `${before.length} pictures, ${movement(before)} pixels changed`);
  check(
    resumed.ok && movement(during) < 50,
    "the picture freezes while paused",
    `${during.length} pictures stamped in ${resumeSent - pausedAt} ms paused, ${movement(during)} pixels changed`,
  );
  check(movement(after) > 50, "the picture moves again after the pause", `${after.length} pictures, ${movement(after)} pixels changed`);

  viewer.close();
  const stopped = await harness.call("stop");
  check(stopped.ok, "stop answers");
  await until("ended", () => harness.states().includes("ended"));
  const code = await harness.close();
  check(code === 0, "the back end ends with nothing left running", String(code));
});
