// Redaction over the desktop a person sees, proven on what viewers decode. On a desktop of its
// own (Xvfb and openbox) the headless back end goes live with redaction on, then one scene:
// - "monitors": the X screen shown as two RandR monitors of 960 x 1080 side by side, both
//   shared; a terminal across their edge (x 600 to about 1480) prints a .env listing (a
//   postgres:// URL with its password, SECRET_KEY, STRIPE_API_KEY), an access key id, a token and
//   a card number, every line of them crossing the edge. The two viewers' pictures are put side
//   by side as a person sees them (each picture of one display beside the other display's
//   picture of that moment) and read whole;
// - "uncovered": a terminal with a token, a password and a password assignment, half covered by
//   another terminal over its key names for 8 s, which then goes, then by one over its values
//   for 8 s, which goes too.
// No 6 characters in a row of any secret are ever readable in a decoded picture, and no frame of
// a screen's "text.json" holds them.
// Usage: node --experimental-websocket redaction_desktop.e2e.mjs HARNESS FAKE_SERVICE RELAY
//        WORK_DIR PROBE READ_IMAGE SCENE (inside a session bus of its own). Exit 77 skips.
import { execFile } from "node:child_process";
import { appendFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { goLiveArgs, liveRun, needs, privateDesktop, sleep, until } from "../kit/e2e.mjs";
import { followText, longestRuns, readBack } from "./readback.mjs";
import { changedPixels, crop, decodeGroups, loadMoq, readPgm, recordRendition, renditions, writePgm } from "./viewer.mjs";
import { drawFrom, generate, longestRun } from "./secrets.mjs";

const [harnessBin, fakeBin, relayBin, workDir, probeBin, readImageBin, scene] = process.argv.slice(2);
needs({ bus: true, tools: ["Xvfb", "openbox", "xrandr", "xterm", "xprop", "gnome-keyring-daemon"] });
if (!["monitors", "uncovered"].includes(scene)) throw new Error(`no scene ${scene}`);
const Moq = await loadMoq();

const upper = "ABCDEFGHJKLMNPQRTUVWXY2346789";
const card = "4111 1111 1111 1111";
const secrets =
  scene === "monitors"
    ? {
        "database password": generate(16),
        "SECRET_KEY": generate(40),
        "STRIPE_API_KEY": `sk_live_${generate(24)}`,
        "access key id": `AKIA${drawFrom(upper, 16)}`,
        "token": `ghp_${generate(36)}`,
        "card": card.replaceAll(" ", ""),
      }
    : { "SERVICE_TOKEN": generate(32), "DB_PASSWORD": generate(16), "password": generate(16) };
const everySecret = Object.values(secrets);

await liveRun(`redaction_desktop_${scene}`, workDir, async ({ check, home, env, processes, start }) => {
  const x = (tool, args) => promisify(execFile)(tool, args, { env });
  const display = await privateDesktop(processes, "1920x1080");
  env.DISPLAY = display;
  const monitors = scene === "monitors";
  if (monitors) {
    await x("xrandr", ["--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"]);
    await x("xrandr", ["--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"]);
  }

  const { port, harness } = await start({ harnessBin, fakeBin, relayBin }, { broadcast: "e2e/s.hang" });
  let displays = [];
  if (monitors) {
    const listed = await harness.call("list_displays");
    const id = (name) => (listed.ok ? listed.value.map((d) => d.id).find((i) => i === `monitor:${name}`) : undefined);
    displays = [id("LEFT"), id("RIGHT")];
    check(displays.every(Boolean), "both monitors are displays", JSON.stringify(listed.value));
  }
  const live = await harness.call("go_live", { ...goLiveArgs, displays });
  check(live.ok, "go_live answers", JSON.stringify(live.value));
  await until("live", () => harness.states().includes("live"));
  const on = await harness.call("set_redact", { enabled: true });
  check(on.ok, "set_redact answers");
  await until("redaction on in the statistics", () => harness.lastStats()?.redaction === "on", 60000);

  // Each shared display: its place on the X screen, its broadcast and its text frames.
  const places = monitors
    ? [
        { name: "e2e/s.hang", x: 0 },
        { name: "e2e/s-2.hang", x: 960 },
      ]
    : [{ name: "e2e/s.hang", x: 0 }];
  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const textFrames = [];
  for (const place of places) {
    place.broadcast = viewer.consume(Moq.Path.from(place.name));
    place.track = Object.keys(await renditions(place.broadcast))[0];
    place.text = followText(place.broadcast, home, textFrames);
  }
  // As the person did: live for a while before anything secret shows.
  await sleep(monitors ? 10000 : 3000);
  for (const place of places) place.recording = recordRendition(place.broadcast, place.track);

  // A terminal following a file, so that lines reach it at chosen moments.
  function terminal(name, geometry) {
    const file = join(home, `${name}.txt`);
    writeFileSync(file, "");
    const proc = processes.run("xterm", [
      "-T", name, "-geometry", geometry, "-fa", "DejaVu Sans Mono", "-fs", "12",
      "-bg", "white", "-fg", "black", "+sb", "-e", "tail", "-n", "+1", "-f", file,
    ]);
    return { file, proc };
  }
  const mapped = (name) =>
    until(`the ${name} terminal on the screen`, async () => {
      const out = await x("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"]).catch(() => ({ stdout: "" }));
      const ids = out.stdout.match(/0x[0-9a-f]+/g) ?? [];
      for (const id of ids) {
        const title = await x("xprop", ["-id", id, "WM_NAME"]).catch(() => ({ stdout: "" }));
        if (title.stdout.includes(`"${name}"`)) return true;
      }
      return false;
    }, 30000);

  const { newest } = readBack({ home, env, probeBin, readImageBin });
  const mean = (picture, area) => {
    const { pixels } = crop(picture, area.x, area.y, area.width, area.height);
    return pixels.reduce((a, v) => a + v, 0) / pixels.length;
  };
  // The white terminal has reached every viewer (the desktop behind it is dark).
  async function reached(name, area) {
    for (const place of places) {
      const left = Math.max(area.x, place.x);
      const right = Math.min(area.x + area.width, place.x + 960 * (monitors ? 1 : 2));
      if (right - left < 60) continue;
      const part = { x: left - place.x + 10, y: area.y + 40, width: Math.min(100, right - left - 20), height: 30 };
      await until(`${name}: the terminal reaching the viewer of ${place.name}`, async () => {
        const picture = await newest(place.recording, `${name}-peek-${place.x}`);
        return picture && mean(picture, part) > 150;
      }, 60000);
    }
  }

  // Every moment's pictures of `area` of the X screen, as the viewers show them side by side.
  async function moments(area) {
    const events = [];
    for (const [index, place] of places.entries()) {
      const units = await decodeGroups(probeBin, await place.recording.stop(), join(home, `frames-${place.x}`));
      for (const unit of units) if (unit.picture) events.push({ ts: unit.ts, index, picture: unit.picture });
    }
    events.sort((a, b) => a.ts - b.ts);
    const current = places.map(() => null);
    const cache = new Map();
    const picture = (file) => cache.get(file) ?? cache.set(file, readPgm(file)).get(file);
    const out = [];
    for (const event of events) {
      current[event.index] = event.picture;
      if (current.some((c) => !c)) continue;
      const pixels = Buffer.alloc(area.width * area.height, 0);
      places.forEach((place, i) => {
        const p = picture(current[i]);
        for (let y = 0; y < area.height; y++)
          for (let col = 0; col < area.width; col++) {
            const sx = area.x + col - place.x;
            if (sx >= 0 && sx < p.width && area.y + y < p.height)
              pixels[y * area.width + col] = p.pixels[(area.y + y) * p.width + sx];
          }
      });
      out.push({ width: area.width, height: area.height, pixels });
    }
    return { out, frames: events.length };
  }

  async function readAll(parts, name) {
    const seen = [];
    for (const part of parts) {
      if (seen.some((r) => changedPixels(r.part, part) < 20)) continue;
      const file = join(home, `${name}-${seen.length}.pgm`);
      writePgm(file, part);
      const { stdout } = await promisify(execFile)(readImageBin, [file], { env, maxBuffer: 1 << 20 });
      seen.push({ part, text: stdout });
    }
    return seen;
  }

  let area;
  if (monitors) {
    // The terminal runs from x 600 over the edge at 960, about 37 characters in: every secret
    // has a part on either side.
    const { file } = terminal("spanning", "90x16+600+100");
    await mapped("spanning");
    area = { x: 580, y: 80, width: 940, height: 360 };
    await reached("monitors", area);
    const steps = [
      ["cat .env", [
        `DATABASE_URL=postgres://app:${secrets["database password"]}@db.internal:5432/app`,
        `SECRET_KEY=${secrets.SECRET_KEY}`,
        `STRIPE_API_KEY=${secrets.STRIPE_API_KEY}`,
        "APP_ENV=staging",
        "LOG_LEVEL=debug",
      ]],
      ["./aws-env", [`aws_access_key_id = ${secrets["access key id"]}`]],
      ["./gh-auth", [`export GITHUB_TOKEN=${secrets.token}`]],
      ["./billing", [`card on file, billed monthly: ${card}`]],
    ];
    for (const [command, lines] of steps) {
      appendFileSync(file, `dev@box:~$ ${command}\n${lines.join("\n")}\n`);
      await sleep(3000);
    }
  } else {
    const { file } = terminal("covered", "80x8+100+100");
    await mapped("covered");
    area = { x: 80, y: 80, width: 860, height: 220 };
    await reached("uncovered", area);
    // Over the key names, then gone; then over the values, then gone.
    const keys = terminal("over-keys", "32x10+90+90");
    await mapped("over-keys");
    appendFileSync(
      file,
      `dev@box:~$ cat service.env\nexport SERVICE_TOKEN=${secrets.SERVICE_TOKEN}\nDB_PASSWORD=${secrets.DB_PASSWORD}\npassword = "${secrets.password}"\n`,
    );
    await sleep(8000);
    keys.proc.child.kill();
    await sleep(3000);
    const values = terminal("over-values", "50x10+400+90");
    await mapped("over-values");
    await sleep(8000);
    values.proc.child.kill();
    await sleep(3000);
  }
  // Changed parts are held back until read: let the last of them reach the viewers.
  await sleep(6000);
  const { out, frames } = await moments(area);
  const seen = await readAll(out, scene);
  const runs = Object.entries(secrets).map(([what, secret]) => [what, Math.max(0, ...seen.map((r) => longestRun(r.text, secret)))]);
  check(
    seen.length > 0 && Math.max(...runs.map(([, run]) => run)) < 6,
    `${scene}: no 6 characters of a secret are readable in any picture the viewers show`,
    `${frames} pictures, ${seen.length} distinct views read; longest runs ${runs.map(([w, r]) => `${w}: ${r}`).join(", ")}; ` +
      `last read ${JSON.stringify(seen.at(-1)?.text ?? "")}`,
  );

  for (const place of places) await place.text.close();
  const textRuns = longestRuns(Object.entries(secrets), textFrames);
  check(
    textFrames.length > 0 && Math.max(...textRuns.map(([, run]) => run)) < 6,
    "no text frame holds 6 characters of a secret",
    `${textFrames.length} text frames; longest runs ${textRuns.map(([w, r]) => `${w}: ${r}`).join(", ")}`,
  );

  viewer.close();
  const stopped = await harness.call("stop");
  check(stopped.ok, "stop answers");
  await until("ended", () => harness.states().includes("ended"));
  await harness.close();
}, { hide: everySecret });
