// Redaction proven on what a viewer decodes, as a sharer uses it: on an X display of its own the
// headless back end goes live on the main display and turns redaction on; then a terminal shows
// a freshly generated access token and a password assignment. A viewer through the test relay
// (the npm registry's moq-lite client) decodes every frame of rendition 0, and the program's own
// recogniser (read-image) reads each distinct picture: no 6 characters in a row of either secret
// are ever readable, while the terminal itself reaches the viewer. With redaction off the same
// secrets become readable, which shows that the reading would have found them. No log line of
// the back end, at any level, holds a secret.
// Then the moments when pictures stop going out: with redaction off and the terminal clean, the
// sharer pauses, new secrets are printed, redaction goes on and the stream resumes; and again with
// the viewer gone long enough for the screen's capture to be let go, the secrets printed and
// redaction switched on before the viewer comes back. Neither the decoded frames nor the screen's
// "text.json" ever hold 6 characters in a row of those secrets.
// Usage: node --experimental-websocket redaction.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR PROBE
//        READ_IMAGE (inside a session bus of its own). Exit 77 skips.
import { appendFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { goLiveRedacted, liveRun, needs, privateDisplay, sleep, until } from "../kit/e2e.mjs";
import { readBack } from "./readback.mjs";
import { changedPixels, crop, decodeGroups, loadMoq, readPgm, recordRendition, renditions } from "./viewer.mjs";
import { generate, longestRun } from "./secrets.mjs";

const [harnessBin, fakeBin, relayBin, workDir, probeBin, readImageBin] = process.argv.slice(2);
needs({ bus: true, tools: ["Xvfb", "xterm", "gnome-keyring-daemon"] });
const Moq = await loadMoq();

const token = `ghp_${generate(36)}`;
const password = generate(16);
const secrets = { token, password };
// Printed while no picture goes out: during a pause, and while the capture is let go.
const paused = { token: `ghp_${generate(36)}`, password: generate(16) };
const released = { token: `ghp_${generate(36)}`, password: generate(16) };
const everySecret = [secrets, paused, released].flatMap((s) => Object.values(s));

// Where the terminal stands on the screen: a little in from the dark desktop's corner, where a
// region's background is partly the desktop's; and its area, with room around it.
const place = { x: 20, y: 20 };
const area = { x: 0, y: 0, width: 1400, height: 260 + place.y };

await liveRun("redaction", workDir, async ({ check, home, env, processes, start }) => {
  const readers = readBack({ home, env, probeBin, readImageBin });
  // Reads a grey picture's terminal area with the program's recogniser.
  const read = (picture, name) => readers.read(picture, area, name);

  // The longest runs of each secret of `some` that any of `read_` holds.
  const worstOf = (some, read_) =>
    Object.fromEntries(Object.entries(some).map(([name, secret]) => [name, Math.max(0, ...read_.map((r) => longestRun(r.text, secret)))]));

  // The dark pixels of the terminal's area in a grey picture: text and boxes.
  const ink = (picture) => crop(picture, area.x, area.y, area.width, area.height).pixels.filter((v) => v < 100).length;

  // The terminal's first lines, right of where the cursor stands after a clear: its light face,
  // with the dark pixels of text or boxes on it when lines are shown.
  const rows = { x: place.x + 30, y: place.y + 2, width: 970, height: 108 };
  function face(picture) {
    const { pixels } = crop(picture, rows.x, rows.y, rows.width, rows.height);
    const dark = pixels.filter((v) => v < 100).length;
    const light = pixels.filter((v) => v > 180).length;
    return { lines: light > pixels.length / 2 && dark > 1500, clean: light > pixels.length * 0.9 && dark < 300 };
  }

  const { newest } = readers;
  // The visually distinct decoded pictures of `units` in the terminal's area, each read once.
  const readAll = (units, name) => readers.readAll(units, area, name);

  const display = await privateDisplay(processes);
  env.DISPLAY = display;
  env.SPDLOG_LEVEL = "debug";

  const { port, harness } = await start({ harnessBin, fakeBin, relayBin }, { broadcast: "e2e/r.hang" });

  const stats = await goLiveRedacted(harness);
  check(true, "the statistics report redaction on", stats.redaction);

  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const broadcast = viewer.consume(Moq.Path.from("e2e/r.hang"));
  const listed = await renditions(broadcast, 2);
  check(JSON.stringify(listed["0.avc3"]) === "[1920,1080]", "rendition 0 is the whole screen", JSON.stringify(listed));

  // The secrets appear only once the viewer watches and redaction is on. One reading runs
  // through both halves, so that no change of the screen is missed between them.
  const reading = recordRendition(broadcast, "0.avc3");
  await sleep(2000);
  // The terminal shows a file, so that lines can be printed into it at a chosen moment.
  const shown = join(home, "terminal.txt");
  const print = ({ token: t, password: p }) => appendFileSync(shown, `export GITHUB_TOKEN=${t}\npassword = "${p}"\n`);
  writeFileSync(shown, "");
  print(secrets);
  processes.run("xterm", [
    "-geometry", `80x6+${place.x}+${place.y}`, "-fa", "Monospace", "-fs", "16", "-bg", "white", "-fg", "black",
    "+sb", "-e", "tail", "-n", "+1", "-f", shown,
  ]);
  // Changed parts of the screen are held back until read, which takes long on a busy machine:
  // wait until the terminal's area has reached the viewer, then a little longer.
  const terminalShown = async () => {
    const seen = (await decodeGroups(probeBin, reading.snapshot(), join(home, "peek"))).filter((u) => u.picture);
    if (seen.length < 2) return false;
    const area_ = (unit) => crop(readPgm(unit.picture), area.x, area.y, area.width, area.height);
    return changedPixels(area_(seen[0]), area_(seen.at(-1))) > 2000;
  };
  await until("the terminal reaching the viewer", terminalShown, 90000);
  await sleep(4000);
  // The same screen with redaction off: the secrets become readable, so the reading of the
  // first half could have found them.
  // Frames that arrive from the moment the switch is sent on may already be uncovered.
  const offAt = Date.now();
  const off = await harness.call("set_redact", { enabled: false });
  check(off.ok, "set_redact off answers");
  // The uncovered screen goes out as pictures that sharpen and then stop, the screen being still:
  // a busy machine may take longer than a few seconds for them, so the reading goes on until
  // pictures came after the switch and none came for a while.
  await sleep(5000);
  const unitsAfterOff = () => reading.snapshot().flatMap((g) => g.units).filter((u) => u.at > offAt);
  await until("the pictures after redaction went off", () => unitsAfterOff().length > 0 && Date.now() - unitsAfterOff().at(-1).at > 3000, 90000).catch(() => {});
  const units = await decodeGroups(probeBin, await reading.stop(), join(home, "frames"));

  const covered = units.filter((u) => u.at < offAt);
  const seenOn = await readAll(covered, "on");
  const worst = Object.fromEntries(
    Object.entries(secrets).map(([name, secret]) => [name, Math.max(0, ...seenOn.map((r) => longestRun(r.text, secret)))]),
  );
  // The terminal itself is no secret: its light face reaches the viewer (a screen held back
  // would still show the dark desktop there).
  const lastOn = seenOn.at(-1);
  const light = lastOn ? lastOn.part.pixels.filter((v) => v > 180).length : 0;
  check(
    light > 100000,
    "with redaction on the terminal reaches the viewer",
    `${light} light pixels; read: ${JSON.stringify(lastOn?.text ?? "")}`,
  );
  check(
    covered.some((u) => u.picture) && worst.token < 6 && worst.password < 6,
    "with redaction on no 6 characters of a secret are readable in any decoded frame",
    `${covered.length} frames, ${seenOn.length} distinct pictures read; longest runs ${JSON.stringify(worst)}`,
  );

  // The last few pictures: on a loaded machine the very last may still be sharpening after a
  // change of quality, and one clear picture is what proves the recogniser could read them.
  const offPictures = units.filter((u) => u.picture && u.at > offAt).slice(-3);
  const seenOff = [];
  for (const [k, unit] of offPictures.entries()) seenOff.push({ text: await read(readPgm(unit.picture), `off-${k}`) });
  const found = worstOf(secrets, seenOff);
  check(found.token >= 12 && found.password >= 8, "with redaction off the secrets are readable", JSON.stringify(found));

  // From here on, the terminal's secrets are printed while no picture goes out.
  const textFrames = [];
  const textTrack = broadcast.subscribe("text.json", 40);
  const collecting = (async () => {
    for (;;) {
      const group = await textTrack.nextGroup().catch(() => undefined);
      if (!group) break;
      const bytes = await group.readFrame().catch(() => undefined);
      if (bytes) textFrames.push({ at: Date.now(), text: new TextDecoder().decode(bytes) });
    }
  })();
  // Text frames are checked from the moment secrets are printed until redaction goes off again.
  const windows = [];
  // Redaction off, and the terminal clean, as the viewer sees it: its lines have gone.
  // Answers the recording and the ink of the terminal's area when clean.
  // A viewer that comes back is first sent the group the relay kept, and once a newer group
  // arrives the viewer skips what it has not read of the older one: so the newest picture may
  // show the screen as it was before an earlier clear. The terminal's lines are awaited first,
  // then their going, rather than a picture with less ink than the first one seen.
  async function clean(name) {
    if (windows.length) windows.at(-1).until = Date.now();
    const off_ = await harness.call("set_redact", { enabled: false });
    check(off_.ok, `${name}: set_redact off answers`);
    const recording = recordRendition(broadcast, "0.avc3");
    await until(`${name}: the terminal's lines reaching the viewer`, async () => {
      const picture = await newest(recording, `${name}-peek`);
      return picture && face(picture).lines;
    }, 90000);
    appendFileSync(shown, "\x1b[H\x1b[2J");
    let baseline = 0;
    await until(`${name}: the clean terminal reaching the viewer`, async () => {
      const picture = await newest(recording, `${name}-peek`);
      if (!picture || !face(picture).clean) return false;
      baseline = ink(picture);
      return true;
    }, 90000);
    return { recording, baseline };
  }
  // Redaction on while no picture goes out, then the viewer sees the secrets' lines arrive.
  async function printedUnseen(name, some) {
    windows.push({ some, from: Date.now(), until: Infinity });
    print(some);
    await sleep(2000);
    const on_ = await harness.call("set_redact", { enabled: true });
    check(on_.ok, `${name}: set_redact on answers`);
    await sleep(1000);
  }
  async function verify(name, recording, baseline, some) {
    // Held back until read: wait until the lines (or their boxes) reach the viewer.
    await until(`${name}: the printed lines reaching the viewer`, async () => {
      const picture = await newest(recording, `${name}-peek`);
      return picture && ink(picture) > baseline + 1500;
    }, 90000);
    await sleep(4000);
    const units = await decodeGroups(probeBin, await recording.stop(), join(home, `${name}-frames`));
    const read_ = await readAll(units, name);
    const worst_ = worstOf(some, read_);
    check(
      read_.length > 0 && worst_.token < 6 && worst_.password < 6,
      `${name}: no 6 characters of a secret are readable in any decoded frame`,
      `${units.length} frames, ${read_.length} distinct pictures read; longest runs ${JSON.stringify(worst_)}; last read ${JSON.stringify(read_.at(-1)?.text ?? "")}`,
    );
  }

  // A pause: the pictures repeat the last one that went out.
  const beforePause = await clean("pause");
  const pausedOn = await harness.call("set_paused", { paused: true });
  check(pausedOn.ok, "set_paused answers");
  await sleep(1500);
  await printedUnseen("pause", paused);
  const resumed = await harness.call("set_paused", { paused: false });
  check(resumed.ok, "set_paused off answers");
  await verify("pause", beforePause.recording, beforePause.baseline, paused);

  // The viewer leaves until the capture is let go (after 15 s unwatched) and comes back.
  const releases = () => (harness.out + harness.err).split("capture stopped; released source").length;
  const beforeLeaving = await clean("release");
  const released_ = releases();
  await beforeLeaving.recording.stop();
  await until("the capture let go", () => releases() > released_, 60000);
  await printedUnseen("release", released);
  await verify("release", recordRendition(broadcast, "0.avc3"), beforeLeaving.baseline, released);

  await sleep(2000);
  const inWindows = windows.map(({ from, until: to }) => textFrames.filter((f) => f.at >= from && f.at < to));
  const textWorst = windows.flatMap(({ some }, i) =>
    Object.values(some).map((secret) => Math.max(0, ...inWindows[i].map((f) => longestRun(f.text, secret)))),
  );
  check(
    inWindows.every((frames) => frames.length > 0) && textWorst.every((n) => n < 6),
    "while redaction is on no text frame holds 6 characters of a secret printed while no picture went out",
    `${inWindows.map((f) => f.length).join("+")} text frames; longest runs ${JSON.stringify(textWorst)}`,
  );
  textTrack.close();
  await Promise.race([collecting, sleep(3000)]);

  viewer.close();
  const stopped = await harness.call("stop");
  check(stopped.ok, "stop answers");
  await until("ended", () => harness.states().includes("ended"));
  await harness.close();
  const logs = harness.out + harness.err;
  const leaked = everySecret.filter((secret) => logs.includes(secret) || logs.includes(secret.slice(4, 20)));
  check(leaked.length === 0, "no log line holds a secret", `${leaked.length} found`);
  // A failed run shows the back end's output: the secrets are test data, but a log is still no
  // place for them.
}, { hide: everySecret });
