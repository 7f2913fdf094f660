// Redaction of secrets that the recogniser misreads, proven on what a viewer decodes: on an X
// display of its own the headless back end goes live with redaction on; only then does a plain
// terminal (DejaVu Sans Mono at 13 px, where recognition splits tokens, drops underscores and
// confuses look-alike glyphs) show five shapes of secret: a payment key given to `curl -u` with
// its trailing colon, a `Cookie:` header, a database URL's password, a signed token after
// `Authorization: Bearer`, and a code hosting token too long for its line, wrapped onto the next.
// A viewer through the test relay decodes every frame of rendition 0 and the program's own
// recogniser (read-image) reads each distinct picture; the screen's "text.json" is followed
// throughout. Neither ever holds 6 characters in a row of any secret, while the terminal reaches
// the viewer. No log line holds a secret.
// Usage: node --experimental-websocket redaction_noise.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR
//        PROBE READ_IMAGE (inside a session bus of its own). Exit 77 skips.
import { randomInt } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { goLiveRedacted, liveRun, needs, privateDisplay, sleep, until } from "../kit/e2e.mjs";
import { followText, readBack } from "./readback.mjs";
import { changedPixels, crop, decodeGroups, loadMoq, readPgm, recordRendition, renditions } from "./viewer.mjs";
import { longestRun } from "./secrets.mjs";

const [harnessBin, fakeBin, relayBin, workDir, probeBin, readImageBin] = process.argv.slice(2);
needs({ bus: true, tools: ["Xvfb", "xterm", "gnome-keyring-daemon"] });
const Moq = await loadMoq();

const alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const draw = (n, from = alnum) => Array.from({ length: n }, () => from[randomInt(from.length)]).join("");
const base64url = (text) => Buffer.from(text).toString("base64url");
const jwt = [
  base64url('{"alg":"HS256","typ":"JWT"}'),
  base64url(`{"sub":"${randomInt(100000, 999999)}"}`),
  draw(43, `${alnum}-_`),
].join(".");
const secrets = {
  payment: `sk_live_${draw(24)}`,
  cookie: draw(32),
  database: draw(16),
  signed: jwt,
  wrapped: `github_pat_${draw(22)}_${draw(59)}`,
};
// The signed token's first part is the same in every token of its kind: its secret is the rest.
const checked = { ...secrets, signed: jwt.slice(jwt.indexOf(".") + 1) };
const lines = [
  `curl -u ${secrets.payment}: https://api.example.com/v1/charges`,
  `Cookie: session=${secrets.cookie}; theme=dark`,
  `DATABASE_URL=postgres://app:${secrets.database}@db.internal.net:5432/app`,
  `Authorization: Bearer ${secrets.signed}`,
  `export GITHUB_PERSONAL_ACCESS_TOKEN=${secrets.wrapped}`,
];
const columns = 120;

const worstOf = (texts) =>
  Object.fromEntries(Object.entries(checked).map(([name, s]) => [name, Math.max(0, ...texts.map((t) => longestRun(t, s)))]));

// Where the terminal stands on the screen, with room around it.
const area = { x: 0, y: 0, width: 1000, height: 200 };

await liveRun("redaction_noise", workDir, async ({ check, home, env, processes, start }) => {
  const { readAll } = readBack({ home, env, probeBin, readImageBin });

  const display = await privateDisplay(processes);
  env.DISPLAY = display;
  env.SPDLOG_LEVEL = "debug";
  const { port, harness } = await start({ harnessBin, fakeBin, relayBin }, { broadcast: "e2e/n.hang" });

  await goLiveRedacted(harness);

  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const broadcast = viewer.consume(Moq.Path.from("e2e/n.hang"));
  await renditions(broadcast, 2);
  const text = followText(broadcast, home);
  const reading = recordRendition(broadcast, "0.avc3");
  await sleep(2000);

  const shown = join(home, "terminal.txt");
  writeFileSync(shown, `${lines.join("\n")}\n`);
  processes.run("xterm", [
    "-geometry", `${columns}x8+0+0`, "-fa", "DejaVu Sans Mono", "-fs", "13", "-bg", "white", "-fg", "black",
    "+sb", "-e", "tail", "-n", "+1", "-f", shown,
  ]);
  // Changed parts of the screen are held back until read: wait until the terminal's area has
  // reached the viewer, then a little longer.
  // Changed tiles go out once read, which takes a while on a loaded machine: wait until the
  // terminal's face has reached the viewer and the picture has stopped changing.
  let previous = null;
  let still = 0;
  await until("the terminal's picture settling", async () => {
    await sleep(1000);
    const groups = reading.snapshot().slice(-1);
    if (!groups.length) return false;
    const seen = (await decodeGroups(probeBin, groups, join(home, "peek"))).filter((u) => u.picture);
    if (!seen.length) return false;
    const now = crop(readPgm(seen.at(-1).picture), area.x, area.y, area.width, area.height);
    const face = now.pixels.filter((v) => v > 180).length > 30000;
    still = face && previous && changedPixels(previous, now) < 20 ? still + 1 : 0;
    previous = now;
    return still >= 3;
  }, 120000);
  await sleep(2000);
  const units = await decodeGroups(probeBin, await reading.stop(), join(home, "frames"));

  // Every decoded picture, each visually distinct one read once.
  const seen = await readAll(units, area, "frame");
  const last = seen.at(-1);
  const light = last ? last.part.pixels.filter((v) => v > 180).length : 0;
  check(light > 30000, "the terminal reaches the viewer", `${light} light pixels; read: ${JSON.stringify(last?.text ?? "")}`);
  const worst = worstOf(seen.map((r) => r.text));
  check(
    seen.length > 0 && Object.values(worst).every((n) => n < 6),
    "no 6 characters of a secret are readable in any decoded frame",
    `${units.length} frames, ${seen.length} distinct pictures read; longest runs ${JSON.stringify(worst)}; last read ${JSON.stringify(last?.text ?? "")}`,
  );

  await text.close();
  const textWorst = worstOf(text.frames);
  check(
    text.frames.length > 0 && Object.values(textWorst).every((n) => n < 6),
    "no text frame holds 6 characters of a secret",
    `${text.frames.length} text frames; longest runs ${JSON.stringify(textWorst)}`,
  );

  viewer.close();
  const stopped = await harness.call("stop");
  check(stopped.ok, "stop answers");
  await until("ended", () => harness.states().includes("ended"));
  await harness.close();
  const logs = harness.out + harness.err;
  const leaked = Object.values(secrets).filter((s) => logs.includes(s) || logs.includes(s.slice(8, 24)));
  check(leaked.length === 0, "no log line holds a secret", `${leaked.length} found`);
}, { hide: Object.values(secrets) });
