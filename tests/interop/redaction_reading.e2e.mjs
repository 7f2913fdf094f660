// Redaction reads every kind of text a person reads, proven on what a viewer decodes: on an X
// display of its own the headless back end goes live and turns redaction on before any secret
// appears; then, one after another,
// - a terminal in red on dark grey, of equal brightness, printing a token and a password;
// - a solarized-dark terminal, small and dim, whose comment line holds a password;
// - vim with a YAML file holding a private key, scrolled twice so that the key's BEGIN line is
//   off the screen;
// - a settings page (a browser's window of its own) with a signing secret under its label and a
//   password in a text field beside its label;
// - a dialog whose entry holds a value, selected (when the desktop has zenity).
// A viewer through the test relay decodes every frame of rendition 0 and the program's own
// recogniser (read-image) reads each distinct picture of the area: no 6 characters in a row of
// any secret are ever readable, and no frame of the screen's "text.json" holds them.
// Usage: node --experimental-websocket redaction_reading.e2e.mjs HARNESS FAKE_SERVICE RELAY
//        WORK_DIR PROBE READ_IMAGE (inside a session bus of its own). Exit 77 skips.
import { execFile, execFileSync } from "node:child_process";
import { appendFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { goLiveRedacted, liveRun, needs, privateDisplay, sleep, until } from "../kit/e2e.mjs";
import { followText, longestRuns, readBack } from "./readback.mjs";
import { crop, decodeGroups, loadMoq, readPgm, recordRendition, renditions } from "./viewer.mjs";
import { drawFrom, generate, longestRun } from "./secrets.mjs";

const [harnessBin, fakeBin, relayBin, workDir, probeBin, readImageBin] = process.argv.slice(2);
needs({ bus: true, tools: ["Xvfb", "xterm", "vim", "xdotool", "gnome-keyring-daemon", "import"] });
const Moq = await loadMoq();
const has = (tool) => {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
};
const browser = ["chromium", "chromium-browser"].find(has);
const dialogs = has("zenity");

const base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const hex = "0123456789abcdef";

const red = { token: `ghp_${generate(36)}`, password: generate(16) };
const dim = { password: generate(18) };
// A 2048-bit key's body: 25 lines of 64, and a shorter last one.
const keyLines = [...Array.from({ length: 25 }, () => drawFrom(base64, 64)), `${drawFrom(base64, 24)}==`];
const page = { signing: drawFrom(hex, 64), password: generate(14) };
const dialog = { value: generate(20) };
const named = [
  ...Object.entries(red).map(([what, secret]) => [`red ${what}`, secret]),
  ["dim password", dim.password],
  ...keyLines.map((line, i) => [`key line ${i + 1}`, line.replace(/=+$/, "")]),
  ...(browser ? Object.entries(page).map(([what, secret]) => [`page ${what}`, secret]) : []),
  ...(dialogs ? [["dialog value", dialog.value]] : []),
];
const everySecret = named.map(([, secret]) => secret);

await liveRun("redaction_reading", workDir, async ({ check, home, env, processes, start }) => {
  const { readAll, newest } = readBack({ home, env, probeBin, readImageBin });

  const display = await privateDisplay(processes);
  env.DISPLAY = display;

  const { port, harness } = await start({ harnessBin, fakeBin, relayBin }, { broadcast: "e2e/r.hang" });
  await goLiveRedacted(harness);

  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const broadcast = viewer.consume(Moq.Path.from("e2e/r.hang"));
  await renditions(broadcast, 2);

  const text = followText(broadcast, home);

  // A terminal following a file, so that lines reach it at chosen moments.
  function terminal(name, geometry, colours, size = "12") {
    const file = join(home, `${name}.txt`);
    writeFileSync(file, "");
    processes.run("xterm", [
      "-title", name, "-geometry", geometry, "-fa", "DejaVu Sans Mono", "-fs", size, ...colours,
      "+sb", "-e", "tail", "-n", "+1", "-f", file,
    ]);
    return file;
  }

  // Dim text differs from its ground by a few dozen levels only.
  const changed = (a, b, least = 100) => {
    if (a.width !== b.width || a.height !== b.height) return true;
    let n = 0;
    for (let i = 0; i < a.pixels.length; i++) if (Math.abs(a.pixels[i] - b.pixels[i]) > 16) n++;
    return n > least;
  };

  // Records the screen while `show` runs, until the area has changed from how it was and then
  // stayed still, then reads every distinct picture of `area`: the longest readable run of each
  // secret, which must stay under 6.
  async function screen(name, area, secrets, show, settled) {
    const recording = recordRendition(broadcast, "0.avc3");
    // The window the scene opened reaches the viewer first.
    await sleep(4000);
    const before = await newest(recording, `${name}-before`);
    await show();
    // Changed parts are held back until read: let the last of them reach the viewer.
    await sleep(6000);
    // A busy two-core machine reads a whole screen's new lines in tens of seconds: the bound
    // is for a picture that never comes, and says how far the viewer got.
    let looked = 0;
    await until(`${name}: the changed area reaching the viewer`, async () => {
      const picture = await newest(recording, `${name}-settled`);
      looked = recording.snapshot().length;
      if (!picture) return false;
      const part = crop(picture, area.x, area.y, area.width, area.height);
      const was = before && crop(before, area.x, area.y, area.width, area.height);
      if (settled) return settled(part, was);
      return !was || changed(part, was);
    }, 240000).catch((error) => {
      throw new Error(`${error.message}; ${looked} groups reached the viewer, ${before ? "a picture before" : "no picture before"}`);
    });
    await sleep(4000);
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
  const boxRows = (part) => {
    let rows = 0;
    for (let y = 0; y < part.height; y++) {
      let n = 0;
      for (let x = 0; x < part.width; x++) if (Math.abs(part.pixels[y * part.width + x] - 48) <= 6) n++;
      if (n > 100) rows++;
    }
    return rows;
  };

  // Red on a grey of the same brightness: the viewer's grey pictures cannot show the text, but
  // they show the boxes over both secrets' lines, the token's to its end.
  const redFile = terminal("red", "80x4+20+20", ["-bg", "#363636", "-fg", "#ff0000"]);
  const redArea = { x: 0, y: 0, width: 900, height: 130 };
  const redScreen = await screen("red", redArea, Object.values(red), async () => {
    appendFileSync(redFile, `export GITHUB_TOKEN=${red.token}\npassword = "${red.password}"\n`);
  }, (part) => boxRows(part) >= 24);
  const lastRed = redScreen.units.filter((u) => u.picture).at(-1);
  const boxed = lastRed ? boxRows(crop(readPgm(lastRed.picture), redArea.x, redArea.y, redArea.width, redArea.height)) : 0;
  check(boxed >= 24, "red: both secrets' lines are boxed", `${boxed} rows of box`);

  // A solarized-dark comment, small and dim, on a still screen.
  const dimFile = terminal("dim", "60x3+20+180", ["-bg", "#002b36", "-fg", "#586e75"], "9");
  // The box over the line is about as grey as this ground: when it covers all but the "#", what
  // shows the line's picture has come is that "#" and the cursor on the next line.
  await screen("dim", { x: 0, y: 160, width: 700, height: 90 }, [dim.password], async () => {
    appendFileSync(dimFile, `# DB_PASSWORD="${dim.password}"\n`);
  }, (part, was) => !was || changed(part, was, 50));

  // vim with a key block, scrolled by half a screen twice: its BEGIN line goes off the top.
  const yaml = join(home, "deploy.yaml");
  writeFileSync(yaml, [
    "tls:", "  cert: deploy.crt", "  key: |", "    -----BEGIN RSA PRIVATE KEY-----",
    ...keyLines.map((l) => `    ${l}`), "    -----END RSA PRIVATE KEY-----", "replicas: 2", "",
  ].join("\n"));
  processes.run("xterm", [
    "-title", "vim", "-geometry", "80x16+20+280", "-fa", "DejaVu Sans Mono", "-fs", "12",
    "-bg", "white", "-fg", "black", "+sb", "-e", "vim", "-u", "NONE", "-n", "-i", "NONE", yaml,
  ]);
  const vimArea = { x: 0, y: 260, width: 900, height: 340 };
  await screen("vim", vimArea, keyLines.map((l) => l.replace(/=+$/, "")), async () => {
    await sleep(3000);
    const ids = (await promisify(execFile)("xdotool", ["search", "--name", "^vim$"], { env }).catch(() => ({ stdout: "" }))).stdout.trim().split("\n").filter(Boolean);
    check(ids.length > 0, "vim: its terminal is mapped");
    // A terminal ignores keys sent to a window: they go through the keyboard, to the focus.
    await promisify(execFile)("xdotool", ["windowfocus", "--sync", ids[0]], { env }).catch(() => {});
    for (let i = 0; i < 2; i++) {
      await promisify(execFile)("xdotool", ["key", "ctrl+d"], { env }).catch(() => {});
      await sleep(2500);
    }
  });

  // A settings page in a browser window of its own: a signing secret under its label, a
  // password in a text field beside its label.
  if (browser) {
    const html = join(home, "settings.html");
    writeFileSync(html, `<!doctype html><html><body style="font: 15px 'DejaVu Sans'; margin: 24px">
<h2>Webhook settings</h2>
<div style="color:#555">Signing secret</div>
<div style="font-family:'DejaVu Sans Mono'">${page.signing}</div>
<p><label>Password <input type="text" value="${page.password}" style="font: 15px 'DejaVu Sans'; width: 240px"></label></p>
</body></html>`);
    processes.run(browser, [
      "--no-sandbox", "--no-first-run", "--disable-gpu", "--password-store=basic",
      `--user-data-dir=${join(home, "browser")}`, "--window-position=20,620", "--window-size=820,300",
      `--app=file://${html}`,
    ]);
    await screen("page", { x: 0, y: 600, width: 900, height: 340 }, Object.values(page), () => sleep(8000));
  } else {
    check(true, "page: skipped, no browser on this desktop");
  }

  // A dialog's entry holding a value, selected as a prefilled entry shows it.
  if (dialogs) {
    await screen("dialog", { x: 960, y: 0, width: 900, height: 500 }, [dialog.value], async () => {
      processes.run("zenity", ["--entry", "--title=Token", "--text=API token", `--entry-text=${dialog.value}`]);
      await sleep(5000);
      const ids = (await promisify(execFile)("xdotool", ["search", "--name", "^Token$"], { env }).catch(() => ({ stdout: "" }))).stdout.trim().split("\n").filter(Boolean);
      if (ids.length) await promisify(execFile)("xdotool", ["windowmove", ids[0], "1000", "40"], { env }).catch(() => {});
    });
  } else {
    check(true, "dialog: skipped, no zenity on this desktop");
  }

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
