// Redaction on the screens that ordinary sharing shows, each proven on what a viewer decodes: on
// an X display of its own the headless back end goes live and turns redaction on before any
// secret appears; then, one after another,
// - a terminal near the screen's dark top-left corner (+20+20) that prints an access key id, two
//   password assignments, a token, a private key block and a card number, a few seconds apart,
//   scrolling line by line as the output grows;
// - a terminal in red on dark grey, of equal brightness, printing a token and a password;
// - a line printed one character every 150 ms;
// - a password assignment too long for its terminal, wrapped onto the next line.
// A viewer through the test relay decodes every frame of rendition 0 and the program's own
// recogniser (read-image) reads each distinct picture of the terminal's area: no 6 characters in
// a row of any secret are ever readable, and no frame of the screen's "text.json" holds them.
// Usage: node --experimental-websocket redaction_screens.e2e.mjs HARNESS FAKE_SERVICE RELAY
//        WORK_DIR PROBE READ_IMAGE (inside a session bus of its own). Exit 77 skips.
import { execFile } from "node:child_process";
import { appendFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { goLiveRedacted, liveRun, needs, privateDisplay, sleep, until } from "../kit/e2e.mjs";
import { followText, longestRuns, readBack } from "./readback.mjs";
import { crop, decodeGroups, loadMoq, readPgm, recordRendition, renditions } from "./viewer.mjs";
import { drawFrom, generate, longestRun } from "./secrets.mjs";

const [harnessBin, fakeBin, relayBin, workDir, probeBin, readImageBin] = process.argv.slice(2);
needs({ bus: true, tools: ["Xvfb", "xterm", "gnome-keyring-daemon", "import"] });
const Moq = await loadMoq();

const upper = "ABCDEFGHJKLMNPQRTUVWXY2346789";
const from = drawFrom;

// The sharer's session: what each command prints, and the secret in it.
const keyId = `AKIA${from(upper, 16)}`;
const password = `${generate(7)}!${generate(7)}`;
const shouted = `${generate(5)}#${generate(6)}`;
const token = `ghp_${generate(36)}`;
const pem = [generate(64), generate(64), generate(40)];
const card = "4111 1111 1111 1111";
const session = [
  { command: "./aws-env", lines: [`aws_access_key_id = ${keyId}`], secrets: [keyId] },
  { command: "./db-config", lines: [`password = ${password}`], secrets: [password] },
  { command: "./env | grep PASS", lines: [`PASSWORD=${shouted}`], secrets: [shouted] },
  { command: "./gh-auth", lines: [`export GITHUB_TOKEN=${token}`], secrets: [token] },
  {
    command: "cat key.pem",
    lines: ["-----BEGIN PRIVATE KEY-----", ...pem, "-----END PRIVATE KEY-----"],
    secrets: pem,
  },
  { command: "./billing", lines: [`card: ${card}`], secrets: [card.replaceAll(" ", "")] },
];
const red = { token: `ghp_${generate(36)}`, password: generate(16) };
const slow = { token: `ghp_${generate(36)}`, password: generate(16) };
const wrapped = generate(40);
const named = [
  ...session.flatMap((s) => s.secrets.map((secret) => [s.command, secret])),
  ...Object.entries(red).map(([what, secret]) => [`red ${what}`, secret]),
  ...Object.entries(slow).map(([what, secret]) => [`slow ${what}`, secret]),
  ["wrapped", wrapped],
];
const everySecret = named.map(([, secret]) => secret);

await liveRun("redaction_screens", workDir, async ({ check, home, env, processes, start }) => {
  const { readAll, newest } = readBack({ home, env, probeBin, readImageBin });

  const display = await privateDisplay(processes);
  env.DISPLAY = display;

  const { port, harness } = await start({ harnessBin, fakeBin, relayBin }, { broadcast: "e2e/s.hang" });
  await goLiveRedacted(harness);

  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const broadcast = viewer.consume(Moq.Path.from("e2e/s.hang"));
  await renditions(broadcast, 2);

  const text = followText(broadcast, home);

  // A terminal following a file, so that lines reach it at chosen moments.
  function terminal(name, geometry, colours) {
    const file = join(home, `${name}.txt`);
    writeFileSync(file, "");
    processes.run("xterm", [
      "-geometry", geometry, "-fa", "DejaVu Sans Mono", "-fs", "12", ...colours,
      "+sb", "-e", "tail", "-n", "+1", "-f", file,
    ]);
    return file;
  }

  const mean = (picture, area) => {
    const { pixels } = crop(picture, area.x, area.y, area.width, area.height);
    return pixels.reduce((a, v) => a + v, 0) / pixels.length;
  };

  // Records the screen while `show` runs, then reads every distinct picture of `area`. The
  // terminal, lighter than the desktop, has reached the viewer before. With `settled`, the
  // recording goes on until the newest picture passes it (a busy machine reads more slowly).
  async function screen(name, area, secrets, show, settled) {
    const recording = recordRendition(broadcast, "0.avc3");
    const dark = { x: area.x + 30, y: area.y + 30, width: 200, height: 30 };
    await until(`${name}: the terminal reaching the viewer`, async () => {
      const picture = await newest(recording, `${name}-peek`);
      return picture && mean(picture, dark) > 40;
    }, 60000);
    await show();
    // Changed parts are held back until read: let the last of them reach the viewer.
    await sleep(6000);
    if (settled) await until(`${name}: the read picture reaching the viewer`, async () => {
      const picture = await newest(recording, `${name}-settled`);
      return picture && settled(picture);
    }, 60000);
    const units = await decodeGroups(probeBin, await recording.stop(), join(home, `${name}-frames`));
    const seen = await readAll(units, area, name);
    const runs = secrets.map((secret) => Math.max(0, ...seen.map((r) => longestRun(r.text, secret))));
    check(
      seen.length > 0 && Math.max(...runs) < 6,
      `${name}: no 6 characters of a secret are readable in any decoded frame`,
      `${units.length} frames, ${seen.length} distinct pictures read; longest runs ${JSON.stringify(runs)}; last read ${JSON.stringify(seen.at(-1)?.text ?? "")}`,
    );
    return { seen, units };
  }

  // The screen as it is, without redaction: the X server's own picture of an area, in grey.
  async function shoot(area, name) {
    const file = join(home, `${name}.pgm`);
    const geometry = `${area.width}x${area.height}+${area.x}+${area.y}`;
    await promisify(execFile)("import", ["-window", "root", "-crop", geometry, "-depth", "8", file], { env });
    return readPgm(file);
  }

  // The sharer's terminal by the screen's dark corner, scrolling as the commands print; the
  // screen is shot after each command, once it has settled.
  const sessionFile = terminal("session", "80x12+20+20", ["-bg", "white", "-fg", "black"]);
  const sessionArea = { x: 0, y: 0, width: 900, height: 300 };
  const shots = [];
  const sessionScreen = await screen("session", sessionArea, session.flatMap((s) => s.secrets), async () => {
    for (const step of session) {
      appendFileSync(sessionFile, `dev@box:~$ ${step.command}\n${step.lines.join("\n")}\n`);
      await sleep(2000);
      shots.push(await shoot(sessionArea, `session-shot-${shots.length}`));
      await sleep(1000);
    }
  });

  // Every box of every decoded picture lies over the ink of the lines it covers, in the shot of
  // the same screen: inside the terminal (give or take its padding), each line it touches covered from its top to its foot
  // (never the lower half of one line and the top of the next), and over some ink.
  const isBox = (v) => Math.abs(v - 48) <= 6;
  function boxesOf(part) {
    const { width, height, pixels } = part;
    const seen = new Uint8Array(width * height);
    const boxes = [];
    for (let start = 0; start < pixels.length; start++) {
      if (seen[start] || !isBox(pixels[start])) continue;
      let [x0, y0, x1, y1, n] = [width, height, 0, 0, 0];
      const stack = [start];
      seen[start] = 1;
      while (stack.length) {
        const i = stack.pop();
        const x = i % width, y = (i - x) / width;
        n++;
        x0 = Math.min(x0, x), x1 = Math.max(x1, x), y0 = Math.min(y0, y), y1 = Math.max(y1, y);
        for (const j of [x > 0 ? i - 1 : -1, x + 1 < width ? i + 1 : -1, i - width, i + width]) {
          if (j >= 0 && j < pixels.length && !seen[j] && isBox(pixels[j])) {
            seen[j] = 1;
            stack.push(j);
          }
        }
      }
      const box = { x0, y0, x1, y1 };
      if (x1 - x0 >= 12 && y1 - y0 >= 8 && n >= 0.8 * (x1 - x0 + 1) * (y1 - y0 + 1)) boxes.push(box);
    }
    return boxes;
  }
  const under = (box) => (x, y) => x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
  const faults = [];
  let checked = 0;
  for (const { part } of sessionScreen.seen) {
    const boxes = boxesOf(part);
    // No box, or the grey picture shown before anything was read.
    if (!boxes.length || boxes.some((b) => (b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1) >= 0.9 * part.pixels.length)) continue;
    // The shot of this screen: the one that differs least outside the boxes.
    let best = null;
    for (const shot of shots) {
      let differ = 0;
      for (let i = 0; i < part.pixels.length; i++) {
        const x = i % part.width, y = (i - x) / part.width;
        if (boxes.some((b) => under(b)(x, y))) continue;
        if (Math.abs(part.pixels[i] - shot.pixels[i]) > 64) differ++;
      }
      if (!best || differ < best.differ) best = { shot, differ };
    }
    if (!best || best.differ > 150) continue;
    checked++;
    const { shot } = best;
    const light = (x, y) => shot.pixels[y * shot.width + x] > 150;
    let [tx0, ty0, tx1, ty1] = [shot.width, shot.height, 0, 0];
    for (let y = 0; y < shot.height; y++)
      for (let x = 0; x < shot.width; x++)
        if (light(x, y)) (tx0 = Math.min(tx0, x)), (tx1 = Math.max(tx1, x)), (ty0 = Math.min(ty0, y)), (ty1 = Math.max(ty1, y));
    for (const b of boxes) {
      const where = `box ${b.x0},${b.y0}..${b.x1},${b.y1} in picture ${checked}`;
      // A box reaches a little over its words' edges (most of a glyph's advance), never further.
      const over = 8;
      if (b.x0 < tx0 - over || b.x1 > tx1 + over || b.y0 < ty0 - over || b.y1 > ty1 + over) {
        faults.push(`${where} reaches beyond the terminal ${tx0},${ty0}..${tx1},${ty1}`);
        continue;
      }
      // The lines in the box's columns: rows whose ink reaches a sixth of the densest row's, so
      // that lines set close (a key block) part where only their ascenders and descenders meet.
      const counts = [];
      for (let y = Math.max(ty0, b.y0 - 20); y <= Math.min(ty1, b.y1 + 20); y++) {
        let n = 0;
        for (let x = b.x0; x <= b.x1; x++) if (shot.pixels[y * shot.width + x] < 128) n++;
        counts.push({ y, n });
      }
      const densest = Math.max(0, ...counts.map((c) => c.n));
      const lines = [];
      for (const { y, n } of counts) {
        if (densest === 0 || n < densest / 6) continue;
        if (lines.length && lines.at(-1).y1 === y - 1) lines.at(-1).y1 = y;
        else lines.push({ y0: y, y1: y });
      }
      const touched = lines.filter((l) => Math.min(l.y1, b.y1) - Math.max(l.y0, b.y0) + 1 > 3);
      if (!touched.length) faults.push(`${where} lies over no ink`);
      for (const l of touched)
        if (b.y0 > l.y0 + 1 || b.y1 < l.y1 - 1) faults.push(`${where} covers only part of the line at rows ${l.y0}..${l.y1}`);
    }
  }
  // How many of the viewer's pictures match a shot of the sharer's screen depends on how far the
  // pictures lag behind it on a busy machine; each one that does holds all of its boxes to the
  // test.
  check(
    checked >= 1 && faults.length === 0,
    "session: every box lies over the lines it covers",
    `${checked} pictures with boxes checked against ${shots.length} shots; ${faults.slice(0, 6).join("; ")}`,
  );

  // Red on a grey of the same brightness: the viewer's grey pictures cannot show the text, but
  // they show the boxes, a little darker than the grey, over both secrets' lines.
  const redFile = terminal("red", "80x4+20+360", ["-bg", "#363636", "-fg", "#ff0000"]);
  const redArea = { x: 0, y: 340, width: 900, height: 130 };
  const boxRows = (part) => {
    let rows = 0;
    for (let y = 0; y < part.height; y++) {
      let n = 0;
      for (let x = 0; x < part.width; x++) if (Math.abs(part.pixels[y * part.width + x] - 48) <= 6) n++;
      if (n > 100) rows++;
    }
    return rows;
  };
  // The boxes say the secrets were found; the text frames, checked at the end, what was read.
  const redBoxed = (picture) => boxRows(crop(picture, redArea.x, redArea.y, redArea.width, redArea.height));
  const redScreen = await screen("red", redArea, Object.values(red), async () => {
    appendFileSync(redFile, `export GITHUB_TOKEN=${red.token}\npassword = "${red.password}"\n`);
  }, (picture) => redBoxed(picture) >= 24);
  const lastRed = redScreen.units.filter((u) => u.picture).at(-1);
  const boxed = lastRed ? redBoxed(readPgm(lastRed.picture)) : 0;
  check(boxed >= 24, "red: both secrets' lines are boxed", `${boxed} rows of box`);

  // One character every 150 ms, as a slow program prints.
  const slowFile = terminal("slow", "80x4+20+520", ["-bg", "white", "-fg", "black"]);
  await screen("slow", { x: 0, y: 500, width: 900, height: 130 }, Object.values(slow), async () => {
    for (const ch of `password = "${slow.password}"\nexport GITHUB_TOKEN=${slow.token}\n`) {
      appendFileSync(slowFile, ch);
      await sleep(150);
    }
  });

  // A value longer than its terminal's line, wrapped onto the next.
  const wrapFile = terminal("wrapped", "40x4+20+680", ["-bg", "white", "-fg", "black"]);
  await screen("wrapped", { x: 0, y: 660, width: 500, height: 130 }, [wrapped], async () => {
    appendFileSync(wrapFile, `password = "${wrapped}"\n`);
  });

  await text.close();
  // The worst frame for each secret, named by what printed it, so that a failure says where.
  const textRuns = longestRuns(named, text.frames);
  const textWorst = Math.max(0, ...textRuns.map(([, run]) => run));
  check(
    text.frames.length > 0 && textWorst < 6,
    "no text frame holds 6 characters of a secret",
    `${text.frames.length} text frames; longest run ${textWorst}; by secret ` +
      textRuns.map(([what, run]) => `${what}: ${run}`).join(", "),
  );

  viewer.close();
  const stopped = await harness.call("stop");
  check(stopped.ok, "stop answers");
  await until("ended", () => harness.states().includes("ended"));
  await harness.close();
}, { hide: everySecret });
