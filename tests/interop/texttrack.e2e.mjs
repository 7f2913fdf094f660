// The text track end to end: the headless back end (the harness) goes live on an X display of the
// run's own and turns redaction on, an xterm on that display shows lines that appear one after
// another, and the npm registry's moq-lite client, as a viewer through the test relay, reads the
// screen's "text.json": frames that carry the terminal's lines in words with boxes, and never the
// access token the terminal shows. It reports, for each line, the time from writing it to the
// terminal to the first text frame that holds it.
// Usage: node --experimental-websocket texttrack.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR
// (inside a session bus of its own). Exit 77 skips.
import { appendFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { goLiveArgs, liveRun, needs, privateDisplay, sleep, until } from "../kit/e2e.mjs";
import { followAnnounced, loadMoq, renditions } from "./viewer.mjs";

const [harnessBin, fakeBin, relayBin, workDir] = process.argv.slice(2);
needs({ bus: true, tools: ["Xvfb", "xterm", "gnome-keyring-daemon"] });
const Moq = await loadMoq();

// Every text frame the viewer reads, with the time it arrived.
const frames = [];
const words = (frame) => (frame.lines ?? []).flat().map((w) => w[4]);
// Recognition may get a letter wrong (a busy machine shares the display with other tests): a word
// matches with case ignored and at most one letter changed, added or dropped.
function near(a, b) {
  a = a.toLowerCase();
  b = b.toLowerCase();
  if (a === b) return true;
  if (Math.abs(a.length - b.length) > 1) return false;
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  const tail = (x, y) => x.slice(i + 1) === y.slice(i + (x.length === y.length ? 1 : 0));
  return a.length >= b.length ? tail(a, b) : tail(b, a);
}
const firstWith = (word, after = 0) =>
  frames.find((f) => f.at >= after && words(f.value).some((w) => near(w, word)));

const token = "ghp_R4nd0mT0k3nV4lu3Xq9Lm2Pz8Wk5Ht7Jc3Nb6";
// Redaction is on unless VELLORA_E2E_REDACT=0 asks for the text track's own readings (to compare
// their delay).
const redact = process.env.VELLORA_E2E_REDACT !== "0";
const lines = ["ALPHA", "BRAVO", "CHARLIE", "DELTA", "FOXTROT"];

await liveRun("texttrack", workDir, async ({ check, home, env, processes, start, atEnd }) => {
  // A display of the run's own, so that no other test's window covers the terminal.
  env.DISPLAY = await privateDisplay(processes);
  // The terminal: large dark text on white in the top left corner, showing what the test appends.
  const shown = join(home, "terminal.txt");
  writeFileSync(shown, "vellora READY track\n");
  processes.run("xterm", [
    "-geometry", "60x14+0+0", "-fa", "DejaVu Sans Mono", "-fs", "22", "-bg", "white", "-fg", "black",
    "+sb", "-title", "texttrack", "-e", "tail", "-n", "+1", "-f", shown,
  ]);

  const { port, harness } = await start(
    { harnessBin, fakeBin, relayBin },
    { broadcast: "text/s.hang", name: "text", path: "text" },
  );
  let viewer;
  let reading = true;
  atEnd((failed) => {
    reading = false;
    viewer?.close();
    if (failed) console.log(`--- frames ---\n${frames.slice(-5).map((f) => JSON.stringify(f.value).slice(0, 600)).join("\n")}`);
  });
  const live = await harness.call("go_live", goLiveArgs);
  check(live.ok && live.value.redact === false, "go_live answers with redaction off", JSON.stringify(live.value));
  if (redact) {
    // Before anything is read: the terminal's first line already goes through redaction.
    const on = await harness.call("set_redact", { enabled: true });
    check(on.ok, "set_redact turns redaction on", JSON.stringify(on.value));
  }

  viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const { active } = followAnnounced(Moq, viewer);
  await until("the screen broadcast", () => active.has("text/s.hang"));
  const broadcast = viewer.consume(Moq.Path.from("text/s.hang"));
  // The screen is captured only while somebody watches its picture: a rendition the catalog lists.
  const rendition = Object.keys(await renditions(broadcast)).sort().at(-1);
  const video = broadcast.subscribe(rendition, 60);
  const draining = (async () => {
    while (reading && (await video.readFrame().catch(() => undefined)) !== undefined);
  })();
  const text = broadcast.subscribe("text.json", 40);
  const collecting = (async () => {
    while (reading) {
      const group = await text.nextGroup().catch(() => undefined);
      if (!group) break;
      const bytes = await group.readFrame().catch(() => undefined);
      if (bytes) frames.push({ at: performance.now(), sequence: group.sequence, value: JSON.parse(new TextDecoder().decode(bytes)) });
    }
  })();

  const first = await until("the terminal's first line", () => firstWith("READY"), 60000);
  check(
    first.value.size?.[0] === 1920 && first.value.size?.[1] === 1080 && typeof first.value.t === "number",
    "a text frame carries the terminal's line with the screen's size",
    JSON.stringify(first.value).slice(0, 300),
  );
  const row = first.value.lines.find((l) => l.some((w) => near(w[4], "READY")));
  check(
    row.every((w) => w.length === 5 && w.slice(0, 4).every(Number.isInteger)) &&
      row.length === 3 && near(row[2][4], "track") && row[0][0] < row[1][0] && row[1][0] < row[2][0],
    "its words come with boxes, in reading order",
    JSON.stringify(row),
  );

  const delays = [];
  for (const word of lines) {
    await sleep(1500);
    const wrote = performance.now();
    appendFileSync(shown, `line ${word} appears\n`);
    const seen = await until(`a frame with ${word}`, () => firstWith(word, wrote));
    delays.push(Math.round(seen.at - wrote));
    check(true, `${word} reaches the viewer`, `${delays.at(-1)} ms`);
  }
  const sorted = [...delays].sort((a, b) => a - b);
  console.log(`delay from screen to viewer, redaction ${redact ? "on" : "off"}: median ${sorted[sorted.length >> 1]} ms, max ${sorted.at(-1)} ms (${delays.join(", ")})`);

  if (redact) {
    // Redaction drops every word that a box covers from the published text: the token, and
    // whatever its box takes in beside it.
    const wrote = performance.now();
    appendFileSync(shown, `token ${token}\nafter LIMA\n`);
    const after = await until("the line after the token", () => firstWith("LIMA", wrote));
    const texts = after.value.lines.map((l) => l.map((w) => w[4]).join(" "));
    const at = after.value.lines.findIndex((l) => l.some((w) => near(w[4], "LIMA")));
    check(
      at > 0 && Boolean(firstWith("FOXTROT", wrote)) && !texts.some((t) => t.includes("ghp")),
      "the lines around the token are published without it",
      JSON.stringify(texts),
    );
    await sleep(2000);
    const leaked = frames.filter((f) => /ghp|R4nd0m|Nb6/.test(JSON.stringify(f.value)));
    check(leaked.length === 0, "no text frame ever shows the token", leaked.map((f) => JSON.stringify(f.value)).join(" ").slice(0, 400));
  }
  const sequences = frames.map((f) => f.sequence);
  check(
    sequences.every((s, i) => i === 0 || s > sequences[i - 1]),
    "each frame is a group of its own, in order",
    sequences.join(" "),
  );

  // The stream ends first, so that the viewer's tracks end before its connection goes.
  reading = false;
  const stopped = await harness.call("stop");
  check(stopped.ok, "stop answers");
  await Promise.race([Promise.all([collecting, draining]), sleep(3000)]);
  viewer.close();
  viewer = undefined;
  const code = await harness.close();
  check(code === 0, "the back end ends with nothing left running", String(code));
  check(!harness.out.includes("R4nd0m") && !harness.err.includes("R4nd0m"), "the token never reaches the log");
  check(!harness.out.includes("E2E-SECRET-GRANT"), "the grant never shows in the output");
}, { env: { SPDLOG_LEVEL: "info" } });
