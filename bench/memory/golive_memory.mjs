// Memory of the whole program, idle and while live: the real program with its windows, started
// for automation through WebKitGTK's WebDriver, against the fake service, whose grant points at
// the loopback test relay. It samples the proportional set size (PSS, from
// /proc/PID/smaps_rollup) of the program and of every process it started (WebKit's web and
// network processes) while idle, then goes live on the main display through the page's bridge,
// as the interface does, and samples again for the given time while a picture moves on the screen
// and a viewer (the npm registry's moq-lite client, from tests/interop) watches the full-size
// rendition through the relay, so that the screen is captured and encoded all along.
// With --cycles N it goes live and stops N times in a row instead, live for --live-seconds each
// time, and samples once --settle seconds after each stop: what a session leaves behind shows
// as growth from one stop to the next.
// Usage (inside scripts/lib/desktop-session, which gives a 1920 x 1080 display and a session bus):
//   node --experimental-websocket golive_memory.mjs PROGRAM FAKE_SERVICE RELAY [--live-minutes N] [--idle-minutes N]
//                          [--every SECONDS] [--cycles N [--live-seconds S] [--settle S]] [--log FILE] [--smaps DIR]
// Prints one line per sample (with the program's thread count and processor time) and a
// summary; --log keeps the program's own output in a file. Exits 1 when the run could not go
// live. PSS shares the pages of libraries among every process that maps them, on the whole
// machine, and USS counts
// a library's pages only while no other process maps it: run nothing else that uses WebKit
// meanwhile, or compare the dirty column (private dirty pages), which other processes leave alone.
// Each process kind shows its PSS and its dirty part.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Driver, Processes, privateHome, sleep, startFakeService, startRelay, until, writeAnswers } from "../../tests/kit/e2e.mjs";
import { loadMoq } from "../../tests/interop/viewer.mjs";

const Moq = await loadMoq();

const positional = [];
const options = { "live-minutes": 10, "idle-minutes": 1, every: 30, cycles: 0, "live-seconds": 30, settle: 15 };
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  if (arg === "--log") options.log = process.argv[++i];
  else if (arg === "--smaps") options.smaps = process.argv[++i];
  else if (arg.startsWith("--")) options[arg.slice(2)] = Number(process.argv[++i]);
  else positional.push(arg);
}
const [program, fakeService, relayBin] = positional;
if (!program || !fakeService || !relayBin) {
  console.error(
    "usage: golive_memory.mjs PROGRAM FAKE_SERVICE RELAY [--live-minutes N] [--idle-minutes N] [--every S] " +
      "[--cycles N [--live-seconds S] [--settle S]]",
  );
  process.exit(2);
}
if (!process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS) {
  console.error("needs an X display and a session bus: run it under scripts/lib/desktop-session");
  process.exit(2);
}

// The crash note seals the host token with a key from the Secret Service: a private keyring.
const { home, env, endKeyring } = privateHome(tmpdir(), "vellora-memory");
env.SPDLOG_LEVEL = "info";

const processes = new Processes(env);

const { port: relayPort } = await startRelay(processes, relayBin);

const user = { id: "usr_memory", email: "sam.sample@example.com", name: "Sam Sample" };
const session = {
  id: "s-memory",
  watch_url: "https://watch.example/s-memory",
  password: "pw",
  host_token: "host-memory",
  publish: { relay_url: `http://127.0.0.1:${relayPort}/memory?jwt=MEMORY-GRANT`, broadcast: "memory/s.hang" },
  public: false,
};
const script = join(home, "service.json");
writeAnswers(script, [
  { method: "POST", path: "/api/auth/email-otp/send-verification-otp", body: {} },
  { method: "POST", path: "/api/auth/sign-in/email-otp", body: { token: "tok_memory", user } },
  { method: "GET", path: "/api/auth/get-session", body: { session: { id: "ses_memory" }, user } },
  { method: "GET", path: "/api/account/profile", body: { name: user.name, headline: null, photo: null } },
  { method: "GET", path: "/api/account/scheduled", body: { sessions: [] } },
  { method: "GET", path: "/api/account/sessions", body: { sessions: [] } },
  { method: "POST", path: "/api/sessions", body: session },
  { method: "POST", path: "/api/sessions/s-memory/stop", status: 204, text: "" },
  { method: "POST", path: "/api/analytics/track", status: 204, text: "" },
]);
const { url: serviceUrl } = await startFakeService(processes, fakeService, { script });

// Processes: the program found by its command line among the driver's children, and everything
// below it.
const stat = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    return { name: text.slice(text.indexOf("(") + 1, close), ppid: Number(text.slice(close + 2).split(" ")[1]) };
  } catch {
    return null;
  }
};
const pids = () => readdirSync("/proc").filter((p) => /^\d+$/.test(p)).map(Number);
function tree(root) {
  const all = pids().map((pid) => ({ pid, ...stat(pid) })).filter((p) => p.name !== undefined);
  const found = [root];
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) {
      if (!found.includes(p.pid) && found.includes(p.ppid)) {
        found.push(p.pid);
        grew = true;
      }
    }
  }
  return found.map((pid) => ({ pid, name: stat(pid)?.name ?? "?" }));
}
// PSS, the private part (USS), and the private dirty part: the memory the process wrote itself,
// which no other process on the machine changes (USS still counts a library's pages as private
// while no other process maps that library), in KiB.
const memoryKiB = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return { pss: field("Pss"), uss: field("Private_Clean") + field("Private_Dirty"), dirty: field("Private_Dirty") };
  } catch {
    return { pss: 0, uss: 0, dirty: 0 };
  }
};

// With --smaps DIR: every process's memory map, mapping by mapping, as DIR/PHASE-NAME-PID, to see
// which mappings a session leaves grown (the heap, an allocator's arena, a thread's stack, ...).
function keepMaps(phase, root) {
  if (!options.smaps) return;
  mkdirSync(options.smaps, { recursive: true });
  for (const { pid, name } of tree(root)) {
    try {
      writeFileSync(join(options.smaps, `${phase}-${name.replace(/\W/g, "_")}-${pid}`), readFileSync(`/proc/${pid}/smaps`));
    } catch {
      // Gone meanwhile.
    }
  }
}

const started = Date.now();
const samples = [];
function sample(phase, root) {
  const parts = tree(root).map((p) => ({ ...p, ...memoryKiB(p.pid) }));
  const total = parts.reduce((sum, p) => sum + p.pss, 0) / 1024;
  const uss = parts.reduce((sum, p) => sum + p.uss, 0) / 1024;
  const dirty = parts.reduce((sum, p) => sum + p.dirty, 0) / 1024;
  const byName = {};
  for (const p of parts) {
    const entry = (byName[p.name] ??= { mib: 0, dirty: 0, count: 0 });
    entry.mib += p.pss / 1024;
    entry.dirty += p.dirty / 1024;
    entry.count += 1;
  }
  const at = (Date.now() - started) / 1000;
  samples.push({ phase, at, total, uss, dirty, byName });
  // The program's threads (a session's workers that outlive it show here) and the processor time
  // it has used so far (what keeping less memory may cost shows there).
  let threads = "?";
  let cpu = "?";
  try {
    threads = String(readdirSync(`/proc/${root}/task`).length);
    const fields = readFileSync(`/proc/${root}/stat`, "utf8").split(") ")[1].split(" ");
    cpu = ((Number(fields[11]) + Number(fields[12])) / 100).toFixed(1);
  } catch {
    // The program is gone.
  }
  const detail = Object.entries(byName)
    .map(([name, { mib, dirty, count }]) => `${name}${count > 1 ? ` x${count}` : ""} ${mib.toFixed(1)}/${dirty.toFixed(1)}`)
    .join(", ");
  console.log(
    `${at.toFixed(0).padStart(5)} s  ${phase.padEnd(4)}  PSS ${total.toFixed(1).padStart(6)} MiB  ` +
      `USS ${uss.toFixed(1).padStart(6)} MiB  dirty ${dirty.toFixed(1).padStart(6)} MiB  ${threads} threads  cpu ${cpu} s  (PSS/dirty: ${detail})`,
  );
}

// Samples every `options.every` seconds for `minutes`; once at least.
async function phase(name, minutes, root) {
  const end = Date.now() + minutes * 60000;
  for (;;) {
    sample(name, root);
    if (Date.now() + options.every * 1000 > end) break;
    await sleep(options.every * 1000);
  }
}

const driver = new Driver({ ...env, VELLORA_API_URL: serviceUrl });
const page = (script) => driver.run(script);
let failed = false;
let mover;
// Interrupted: the program and the helpers go too.
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, async () => {
    clearInterval(mover);
    await driver.stop();
    processes.endAll();
    endKeyring();
    rmSync(home, { recursive: true, force: true });
    process.exit(1);
  });
}
try {
  await driver.start(program);
  const root = await until("the program", () =>
    pids().find((p) => {
      try {
        return stat(p)?.ppid === driver.process.pid && readFileSync(`/proc/${p}/cmdline`, "utf8").includes("--automation");
      } catch {
        return false;
      }
    }),
  );
  await until("the interface", () => page(`arguments[0](!!document.querySelector("#root > *"))`), 60000);
  const policy = /web views: [^\n"]*/.exec(driver.output);
  console.log(`program ${root}; ${policy ? policy[0] : "no web-view policy line in the output"}`);

  // Settled: the page drawn and the start-up's service calls answered.
  await sleep(10000);
  await phase("idle", options["idle-minutes"], root);
  keepMaps("idle", root);
  if (options.cycles > 0) {
    for (let cycle = 1; cycle <= options.cycles; ++cycle) {
      await goLive(root, async () => {
        await sleep(options["live-seconds"] * 1000);
        sample("live", root);
      });
      await until("the end of the stream", () => page(`arguments[0](window.__memory.states.at(-1) === "ended")`), 30000);
      await sleep(options.settle * 1000);
      sample("stop", root);
      keepMaps(`stop-${cycle}`, root);
    }
  } else if (options["live-minutes"] > 0) {
    await goLive(root, () => phase("live", options["live-minutes"], root));
  }
} catch (error) {
  failed = true;
  console.error(`memory run failed: ${error?.stack ?? error}\n--- program output ---\n${driver.output.slice(-4000)}`);
} finally {
  clearInterval(mover);
  await driver.stop();
  if (options.log) writeFileSync(options.log, driver.output);
  processes.endAll();
  endKeyring();
  rmSync(home, { recursive: true, force: true });
}

// Goes live on the main display through the page's bridge, waits for `live` (which samples), and
// stops.
async function goLive(root, live) {
  // Something changes on the shared screen all the time, as it does in a real session: a noisy
  // picture moved across it.
  const picture = join(home, "noise.png");
  execFileSync("convert", ["-size", "640x480", "plasma:", picture]);
  const viewer = processes.run("display", ["-geometry", "+0+0", picture]);
  const shown = await until("the moving picture", () => {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "noise\\.png"], { encoding: "utf8" }).trim().split("\n")[0];
    } catch {
      return null;
    }
  });
  let step = 0;
  mover = setInterval(() => {
    step = (step + 1) % 40;
    try {
      execFileSync("xdotool", ["windowmove", shown, String(step * 30), String(step * 15)]);
    } catch {
      // The picture went away: the screen stays still.
    }
  }, 250);

  // Listened to once: each go-live starts a fresh record.
  const answer = await page(`const done = arguments[0]; const shell = window.__VELLORA_SHELL__;
    const listening = window.__memory !== undefined;
    window.__memory = { states: [], stats: 0 };
    Promise.all(listening ? [] : [
      shell.listen("stream-status", (p) => window.__memory.states.push(p.state)),
      shell.listen("stream-stats", () => ++window.__memory.stats),
    ]).then(() => shell.invoke("go_live", { displays: [], record: false, mic: false, micDevice: null,
                                             camera: false, cameraDevice: null, scheduled: null }))
      .then((v) => done({ v }), (e) => done({ e: String(e) }));`);
  if (answer.e !== undefined) throw new Error(`go_live was refused: ${answer.e}`);
  await until("live", () => page(`arguments[0](window.__memory.states.includes("live"))`), 30000);
  console.log(`live on ${JSON.stringify(answer.v.screens)}`);
  const watching = watch(relayPort);
  await until("the first picture at the viewer", () => watching.frames > 0, 30000);
  await live();
  const seen = await page(`arguments[0](window.__memory)`);
  console.log(`stream-status ${seen.states.join(" ")}; ${seen.stats} stream-stats events; ${watching.frames} frames seen by the viewer`);
  watching.close();
  clearInterval(mover);
  viewer.child.kill("SIGTERM");
  if (seen.states.at(-1) !== "live") throw new Error(`the stream did not stay live: ${seen.states.join(" ")}`);
  await page(`const done = arguments[0]; window.__VELLORA_SHELL__.invoke("stop", {}).then(() => done(true), (e) => done(String(e)));`);
}

// A viewer of the screen's full-size rendition, counting the frames it reads. It subscribes once
// the broadcast is announced and its catalog was read, and again after a failed subscription.
function watch(port) {
  const state = { frames: 0, closed: false, close: () => {} };
  (async () => {
    const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
    let track;
    state.close = () => {
      state.closed = true;
      track?.close();
      setTimeout(() => viewer.close(), 300);
    };
    const announced = viewer.announced(Moq.Path.from(""));
    for (;;) {
      const entry = await announced.next();
      if (!entry || (entry.active && String(entry.path) === "memory/s.hang")) break;
    }
    while (!state.closed) {
      try {
        const broadcast = viewer.consume(Moq.Path.from("memory/s.hang"));
        const catalog = broadcast.subscribe("catalog.json", 10);
        await (await catalog.nextGroup())?.readFrame();
        catalog.close();
        track = broadcast.subscribe("0.avc3", 0);
        while (!state.closed) {
          const group = await track.nextGroup();
          if (!group) break;
          while (await group.readFrame()) ++state.frames;
        }
      } catch {
        track?.close();
        await sleep(500);
      }
    }
  })().catch((e) => console.error(`viewer: ${e?.message ?? e}`));
  return state;
}

const mean = (list, key = "total") => list.reduce((s, x) => s + x[key], 0) / Math.max(1, list.length);
const summarise = (name) => {
  const list = samples.filter((s) => s.phase === name);
  if (!list.length) return;
  const max = Math.max(...list.map((s) => s.total));
  // Growth: the mean of the last third of the samples against the mean of the first third.
  const third = Math.max(1, Math.floor(list.length / 3));
  const growth = (key) => {
    const g = mean(list.slice(-third), key) - mean(list.slice(0, third), key);
    return `${g >= 0 ? "+" : ""}${g.toFixed(1)}`;
  };
  console.log(
    `${name}: ${list.length} samples, PSS mean ${mean(list).toFixed(1)} MiB, max ${max.toFixed(1)} MiB, ` +
      `USS mean ${mean(list, "uss").toFixed(1)} MiB, dirty mean ${mean(list, "dirty").toFixed(1)} MiB; ` +
      `last third against first third: PSS ${growth("total")} MiB, USS ${growth("uss")} MiB, ` +
      `dirty ${growth("dirty")} MiB`,
  );
};
summarise("idle");
summarise("live");
// Cycles: each stop against the second (the first session also fills what any first session
// fills: caches, the encoder's and the recogniser's libraries); the goal is that sessions leave
// nothing behind, every stop within 10 MiB of the second, and the whole program under 450 MiB
// while live.
const stops = samples.filter((s) => s.phase === "stop");
if (stops.length > 2) {
  const second = stops[1];
  const line = (key) => stops.map((s) => (s[key] - second[key]).toFixed(1)).join(" ");
  const worst = Math.max(...stops.slice(1).map((s) => Math.abs(s.total - second.total)));
  const lives = samples.filter((s) => s.phase === "live");
  const liveTop = lives.length ? Math.max(...lives.map((s) => s.total)) : NaN;
  // The goal holds for each process kind on its own as well (the program, and WebKit's web
  // process and network process), in PSS and in dirty memory.
  const kinds = [...new Set(stops.flatMap((s) => Object.keys(s.byName)))];
  let farthestKind = 0;
  for (const kind of kinds) {
    const figure = (s, key) => s.byName[kind]?.[key] ?? 0;
    const against = (key) => stops.map((s) => (figure(s, key) - figure(second, key)).toFixed(1)).join(" ");
    const worstOf = (key) => Math.max(...stops.slice(1).map((s) => Math.abs(figure(s, key) - figure(second, key))));
    const kindWorst = Math.max(worstOf("mib"), worstOf("dirty"));
    farthestKind = Math.max(farthestKind, kindWorst);
    console.log(`${kind} after each stop against the second (MiB): PSS ${against("mib")}; dirty ${against("dirty")}; farthest ${kindWorst.toFixed(1)}`);
  }
  console.log(
    `each process kind: the farthest stop from the second ${farthestKind.toFixed(1)} MiB (goal: within 10 MiB)\n` +
    `PSS after each stop (MiB): ${stops.map((s) => s.total.toFixed(1)).join(" ")}\n` +
      `after each stop against the second (MiB): PSS ${line("total")}; USS ${line("uss")}; dirty ${line("dirty")}\n` +
      `cycles: ${stops.length}, the farthest stop from the second ${worst.toFixed(1)} MiB (goal: within 10 MiB); ` +
      `live PSS at most ${liveTop.toFixed(1)} MiB (goal: under 450 MiB)`,
  );
}
process.exit(failed ? 1 : 0);
