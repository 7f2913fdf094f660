// Redaction proven on what a viewer decodes, as a sharer uses it: on an X display of its own the
// headless back end goes live on the main display and turns redaction on; then a terminal shows
// a freshly generated access token and a password assignment. A viewer through the test relay
// (the npm registry's moq-lite client) decodes every frame of rendition 0, and the program's own
// recogniser (read-image) reads each distinct picture: no 6 characters in a row of either secret
// are ever readable, while the terminal itself reaches the viewer. With redaction off the same
// secrets become readable, which shows that the reading would have found them. No log line of
// the back end, at any level, holds a secret.
// Usage: node --experimental-websocket redaction.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR PROBE
//        READ_IMAGE (inside a session bus of its own). Exit 77 skips.
import { execFile } from "node:child_process";
import { randomInt } from "node:crypto";
import { join } from "node:path";
import { promisify } from "node:util";
import {
  changedPixels,
  crop,
  decodeGroups,
  goLiveArgs,
  has,
  liveRun,
  privateDisplay,
  readPgm,
  recordRendition,
  renditions,
  skip,
  sleep,
  until,
  writePgm,
} from "./live_kit.mjs";

const [harnessBin, fakeBin, relayBin, workDir, probeBin, readImageBin] = process.argv.slice(2);
for (const tool of ["Xvfb", "xterm", "gnome-keyring-daemon"]) if (!has(tool)) skip(`${tool} is missing`);
if (!process.env.DBUS_SESSION_BUS_ADDRESS) skip("no session bus");

// Letters a recogniser cannot confuse with each other in a monospaced font.
const clear = "ABCDEFGHJKLMNPQRTUVWXYabcdefghjkmnpqrstuvwxyz2346789";
const generate = (n) => Array.from({ length: n }, () => clear[randomInt(clear.length)]).join("");
const token = `ghp_${generate(36)}`;
const password = generate(16);
const secrets = { token, password };

// The longest run of characters of `secret` that `text` holds in a row (spaces ignored).
function longestRun(text, secret) {
  const flat = text.replace(/\s+/g, "");
  let best = 0;
  for (let i = 0; i < secret.length; i++)
    for (let j = i + best + 1; j <= secret.length && flat.includes(secret.slice(i, j)); j++) best = j - i;
  return best;
}

// Where the terminal stands on the screen, with room around it.
const area = { x: 0, y: 0, width: 1400, height: 260 };

await liveRun("redaction", workDir, async ({ Moq, check, home, env, processes, start }) => {
  // Reads a grey picture's terminal area with the program's recogniser.
  async function read(picture, name) {
    const file = join(home, `${name}.pgm`);
    writePgm(file, crop(picture, area.x, area.y, area.width, area.height));
    const { stdout } = await promisify(execFile)(readImageBin, [file], { env, maxBuffer: 1 << 20 });
    return stdout;
  }

  // The visually distinct decoded pictures of `units`, each read once.
  async function readAll(units, name) {
    const read_ = [];
    for (const unit of units) {
      if (!unit.picture) continue;
      const picture = readPgm(unit.picture);
      const area_ = crop(picture, area.x, area.y, area.width, area.height);
      if (read_.some((r) => changedPixels(r.area, area_) < 20)) continue;
      read_.push({ area: area_, text: await read(picture, `${name}-${read_.length}`) });
    }
    return read_;
  }

  const display = await privateDisplay(processes);
  env.DISPLAY = display;
  env.SPDLOG_LEVEL = "debug";

  const { port, harness } = await start({ harnessBin, fakeBin, relayBin }, { broadcast: "e2e/r.hang" });

  const live = await harness.call("go_live", goLiveArgs);
  check(live.ok, "go_live answers", JSON.stringify(live.value));
  await until("live", () => harness.states().includes("live"));
  const on = await harness.call("set_redact", { enabled: true });
  check(on.ok && on.value === null, "set_redact answers null");
  const stats = await until("redaction on in the statistics", () => harness.lastStats()?.redaction === "on" && harness.lastStats(), 60000);
  check(true, "the statistics report redaction on", stats.redaction);

  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const broadcast = viewer.consume(Moq.Path.from("e2e/r.hang"));
  const listed = await renditions(broadcast, 2);
  check(JSON.stringify(listed["0.avc3"]) === "[1920,1080]", "rendition 0 is the whole screen", JSON.stringify(listed));

  // The secrets appear only once the viewer watches and redaction is on. One reading runs
  // through both halves, so that no change of the screen is missed between them.
  const reading = recordRendition(broadcast, "0.avc3");
  await sleep(2000);
  processes.run("xterm", [
    "-geometry", "80x6+0+0", "-fa", "Monospace", "-fs", "16", "-bg", "white", "-fg", "black",
    "-e", "sh", "-c", 'printf "%s\\n" "$1" "$2"; exec sleep 600', "sh",
    `export GITHUB_TOKEN=${token}`, `password = "${password}"`,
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
  await sleep(5000);
  const units = await decodeGroups(probeBin, await reading.stop(), join(home, "frames"));

  const covered = units.filter((u) => u.at < offAt);
  const seenOn = await readAll(covered, "on");
  const worst = Object.fromEntries(
    Object.entries(secrets).map(([name, secret]) => [name, Math.max(0, ...seenOn.map((r) => longestRun(r.text, secret)))]),
  );
  // The terminal itself is no secret: its light face reaches the viewer (a screen held back
  // would still show the dark desktop there).
  const lastOn = seenOn.at(-1);
  const light = lastOn ? lastOn.area.pixels.filter((v) => v > 180).length : 0;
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

  const lastPicture = units.filter((u) => u.picture && u.at > offAt).at(-1);
  const text = lastPicture ? await read(readPgm(lastPicture.picture), "off") : "";
  const found = Object.fromEntries(Object.entries(secrets).map(([name, secret]) => [name, longestRun(text, secret)]));
  check(found.token >= 12 && found.password >= 8, "with redaction off the secrets are readable", JSON.stringify(found));

  viewer.close();
  const stopped = await harness.call("stop");
  check(stopped.ok, "stop answers");
  await until("ended", () => harness.states().includes("ended"));
  await harness.close();
  const logs = harness.out + harness.err;
  const leaked = Object.entries(secrets).filter(([, secret]) => logs.includes(secret) || logs.includes(secret.slice(4, 20)));
  check(leaked.length === 0, "no log line holds a secret", leaked.map(([name]) => name).join(" "));
  // A failed run shows the back end's output: the secrets are test data, but a log is still no
  // place for them.
}, { hide: Object.values(secrets) });
