// The end-to-end kit, shared by every run of the real program and of the headless back end (the
// harness): skipping, results and bounded waiting; the processes a run starts, each ended by its
// own id; a home of its own with a private keyring; an X display, or a whole desktop, of its own;
// the loopback test relay; the fake service and its answers; the real program started for
// automation through WebKitGTK's WebDriver, with what reads and drives its pages; and a live run
// of the back end from its start to its exit.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

export { sleep };

// Exit 77 tells CTest the test was skipped.
export const skip = (why) => {
  console.log(`skipped: ${why}`);
  process.exit(77);
};

export const has = (tool) => {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
};

// Skips the run unless the machine has what it needs: an X display (`display`), a session bus
// (`bus`: a private one, where the run's keyring is the one the program finds) and every one of
// `tools`.
export function needs({ display = false, bus = false, tools = [] }) {
  if (display && !process.env.DISPLAY) skip("no X display");
  for (const tool of tools) if (!has(tool)) skip(`${tool} is missing`);
  if (bus && !process.env.DBUS_SESSION_BUS_ADDRESS) skip("no session bus");
}

export const failures = [];
// Seconds since the start, on every result, so that a slow run shows where its time went.
const started = Date.now();
export const check = (ok, what, detail = "") => {
  const at = ((Date.now() - started) / 1000).toFixed(1).padStart(5);
  console.log(`${at}s ${ok ? "ok  " : "FAIL"} ${what}${detail ? `: ${detail}` : ""}`);
  if (!ok) failures.push(what);
  return ok;
};

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// The first truthy value of `fn`, tried until `ms` passed; errors count as not yet. The deadline
// only bounds a failure: a busy two-core machine running sanitizer builds is slow to get anywhere.
export async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (${last})`);
}

// Starts a helper process beside a run (`launch` answers it as Processes.run does) and waits up to
// `ms` for `ready`, the first truthy value of `ready(proc)`. A busy machine sometimes loses a
// start: a helper that exits or never gets ready is ended and tried once more, and a second
// failure throws naming `what`, with what it printed each time.
export async function startHelper(what, launch, ready, ms = 20000) {
  const said = [];
  for (let attempt = 1; attempt <= 2; attempt++) {
    const proc = launch();
    const end = Date.now() + ms;
    let answer;
    while (Date.now() < end && proc.child.exitCode === null && proc.child.signalCode === null) {
      answer = ready(proc);
      if (answer) return { proc, answer };
      await sleep(50);
    }
    answer = ready(proc);
    if (answer) return { proc, answer };
    const how = proc.child.exitCode !== null || proc.child.signalCode !== null
      ? `exited (${proc.child.exitCode ?? proc.child.signalCode})`
      : `not ready in ${ms / 1000} s`;
    if (proc.child.exitCode === null) proc.child.kill("SIGKILL");
    said.push(`try ${attempt}: ${how}; it printed: ${`${proc.out}\n${proc.err}`.trim().slice(-1500) || "nothing"}`);
  }
  throw new Error(`${what} did not start:\n  ${said.join("\n  ")}`);
}

// Ends the run: the failures with the end of the program's output, exit 1 when there were any.
// It always exits, so that a process that outlived the driver and still holds one of its pipes
// cannot keep this script waiting.
export function finish(output) {
  if (failures.length) {
    console.log(`failed: ${failures.join(", ")}\n--- program output ---\n${output.slice(-4000)}`);
    process.exit(1);
  }
  process.exit(0);
}

// Every process a run starts, ended by their own ids when the run is over. `run` answers
// {child, out, err, exited}: what it printed so far on each stream and its exit code to come.
export class Processes {
  constructor(env = process.env) {
    this.env = env;
    this.children = [];
  }
  run(bin, args, options = {}) {
    const child = spawn(bin, args, { stdio: ["pipe", "pipe", "pipe"], env: this.env, ...options });
    this.children.push(child);
    const proc = { child, out: "", err: "" };
    child.stdout?.on("data", (d) => (proc.out += d));
    child.stderr?.on("data", (d) => (proc.err += d));
    proc.exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
    return proc;
  }
  endAll() {
    for (const child of this.children) if (child.exitCode === null) child.kill("SIGTERM");
  }
  // Ends every process and waits until each has exited, killing what is still there after `ms`:
  // a browser goes on writing its profile while it shuts down.
  async endAllAndWait(ms = 10000) {
    this.endAll();
    const running = this.children.filter((c) => c.exitCode === null && c.signalCode === null);
    const exited = Promise.all(running.map((c) => new Promise((resolve) => c.once("exit", resolve))));
    const late = await Promise.race([exited.then(() => false), sleep(ms).then(() => true)]);
    if (late) for (const c of running) if (c.exitCode === null && c.signalCode === null) c.kill("SIGKILL");
  }
}

// Removes a run's home. What a process it started left behind as it went (a browser's helpers
// outlive the browser by a moment) is retried for a while; a folder that still cannot go is
// said and left, since the run itself passed.
function removeHome(home) {
  try {
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  } catch (error) {
    console.log(`note: ${home} was left behind (${error.code ?? error.message})`);
  }
}

// The one keyring set-up, shared with the shell scripts that need one.
const keyringScript = fileURLToPath(new URL("../../scripts/lib/keyring.sh", import.meta.url));

// A Unix socket's address holds 107 bytes of path: a daemon asked to listen further down fails
// to bind, and often says something else ("Address already in use").
export const SOCKET_PATH_MAX = 107;

// Throws, naming `path` and what would listen there, when the path does not fit a socket address.
export function checkSocketPath(path, what) {
  const bytes = Buffer.byteLength(path);
  if (bytes > SOCKET_PATH_MAX)
    throw new Error(`${what}'s socket ${path} is ${bytes} bytes long, more than the ${SOCKET_PATH_MAX} a Unix socket address holds`);
  return path;
}

// A short folder of the run's own for sockets (the run's XDG_RUNTIME_DIR): under the system's
// temporary folder rather than the build tree, whose depth is the checkout's, only its owner may
// enter it, and it is removed when the driver exits, whichever way it ends.
export function socketFolder(prefix = "vl-") {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(dir, 0o700);
  process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A folder of its own below `workDir` (NAME-XXXXXX) with the XDG folders the program writes to,
// its runtime folder (where the keyring, and anything else that listens on a socket for the run,
// makes its socket) a short one of its own (socketFolder), and with `keyring` a private keyring
// on the session bus (the saved sign-in's and the crash note's key). Answers the folder, the
// environment and `endKeyring`. Throws before anything starts when the keyring's socket would
// not fit a socket address.
export function privateHome(workDir, name, { keyring = true } = {}) {
  mkdirSync(workDir, { recursive: true });
  const home = mkdtempSync(join(workDir, `${name}-`));
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: socketFolder(),
    NO_COLOR: "1",
  };
  // The longest socket the run's own daemons make there.
  checkSocketPath(join(env.XDG_RUNTIME_DIR, "keyring", "control"), "the private keyring");
  for (const dir of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) mkdirSync(dir, { recursive: true });
  let keyringPid = null;
  if (keyring) {
    try {
      // The script tries the daemon three times and says what it printed each time.
      keyringPid = Number(execFileSync(keyringScript, [], { env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim());
    } catch (error) {
      throw new Error(`the private keyring did not start: ${error.stderr || error.message}`);
    }
  }
  const endKeyring = () => {
    if (!keyringPid) return;
    try {
      process.kill(keyringPid);
    } catch {
      // Already gone with its bus.
    }
    keyringPid = null;
  };
  return { home, env, endKeyring };
}

// An X display of the run's own: Xvfb picks a free number and writes it on descriptor 3.
export async function privateDisplay(processes, size = "1920x1080") {
  const launch = () => {
    const proc = processes.run("Xvfb", ["-displayfd", "3", "-screen", "0", `${size}x24`, "-noreset", "-nolisten", "tcp"], {
      stdio: ["ignore", "pipe", "pipe", "pipe"],
    });
    proc.number = "";
    proc.child.stdio[3].on("data", (d) => (proc.number += d));
    return proc;
  };
  const { answer } = await startHelper("the X display (Xvfb)", launch, (proc) => /^\d+\n/.exec(proc.number)?.[0]);
  return `:${answer.trim()}`;
}

// A desktop of the run's own: a display as above with a window manager (openbox) managing it.
// Runs that press keys or move the pointer need one: on a display shared with other runs, a
// window another run maps takes the focus, and the keys go there.
export async function privateDesktop(processes, size) {
  const display = await privateDisplay(processes, size);
  const env = { ...processes.env, DISPLAY: display };
  const managing = () => {
    try {
      return execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env, encoding: "utf8" }).includes("window id");
    } catch {
      return false;
    }
  };
  await startHelper("the window manager (openbox)", () => processes.run("openbox", [], { env }), managing, 20000);
  return display;
}

// The loopback test relay on `port` (0: any free one). Answers the process, the port and, when it
// serves QUIC or TLS, its certificate's hash.
export async function startRelay(processes, relayBin, port = 0, args = []) {
  const { proc: relay, answer: m } = await startHelper(
    "the test relay",
    () => processes.run(relayBin, ["--port", String(port), ...args]),
    (proc) => /listening on (\d+)/.exec(proc.out),
  );
  const hash = /certificate hash ([0-9a-f]+)/.exec(relay.out);
  return { relay, port: Number(m[1]), hash: hash ? hash[1] : undefined };
}

// Writes the fake service's answers to `file` whole and then moves them into place, so that a
// service that reads them again (on SIGHUP) never reads half of them.
export function writeAnswers(file, answers) {
  writeFileSync(`${file}.new`, JSON.stringify(answers));
  renameSync(`${file}.new`, file);
}

// The fake service answering from `script` and recording the requests it had in `record` (if
// given), on
// `port` (0: any free one). Answers the process with its address as `url`. The interface's
// content policy lets a page open a WebSocket on the loopback host only at the local service's
// port, 8787, which another run may hold: a busy port is tried again every 2 s for a minute,
// and answers null when it stayed busy.
export async function startFakeService(processes, fakeBin, { script, record, port = 0 }) {
  for (let attempt = 0; ; attempt++) {
    const args = ["--port", String(port), "--script", script, ...(record ? ["--record", record] : [])];
    const { proc: service, answer: listening } = await startHelper(
      "the fake service",
      () => processes.run(fakeBin, args),
      (proc) => /listening on (http:\/\/\S+)/.exec(proc.out)?.[1] ?? (/can't listen/.test(proc.out + proc.err) ? "busy" : null),
    );
    if (listening !== "busy") {
      service.url = listening;
      return service;
    }
    if (attempt === 30) return null;
    await sleep(2000);
  }
}

// The real program through WebDriver against the fake service answering from `script` on 8787, the
// only port the program's room socket may use (a busy port throws). With `env` the program's
// environment; when the run fails its last output is shown with each of `hide` replaced, and the
// driver is stopped at the run's end (`atEnd`). Answers the started driver.
export async function driveOnLocalService(processes, { fakeBin, program, script, record, env, atEnd, hide = [] }) {
  if (!(await startFakeService(processes, fakeBin, { script, record, port: 8787 })))
    throw new Error("port 8787 stays busy; the room socket may only go there");
  const driver = new Driver({ ...env, SPDLOG_LEVEL: "info" });
  atEnd(async (failed) => {
    if (failed) {
      let out = driver.output.slice(-6000);
      for (const secret of hide) out = out.replaceAll(secret, "[secret]");
      console.log(`--- program output ---\n${out}`);
    }
    await driver.stop();
  });
  await driver.start(program);
  return driver;
}

// The requests the fake service recorded, oldest first.
export const recordedRequests = (record) =>
  readFileSync(record, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));

// The service's answer to a new session `id`, watched at `watchUrl`, whose grant publishes
// `broadcast` at `relayUrl`.
const newSession = ({ id, watchUrl, password, hostToken, relayUrl, broadcast }) => ({
  method: "POST",
  path: "/api/sessions",
  body: { id, watch_url: watchUrl, password, host_token: hostToken, publish: { relay_url: relayUrl, broadcast }, public: false },
});

// The fake service's answers that every go-live run of the program needs: sign-in as `user` with
// `token`, an empty profile and schedule, analytics, and a new session `id` on `base` whose grant
// points at the test relay on `relayPort` (`grant` is the query's secret, which no output may show).
export const goLiveAnswers = ({ base, user, token, id, password, hostToken, relayPort, grant, broadcast }) => [
  { method: "POST", path: "/api/auth/sign-in/email-otp", body: { token, user } },
  { method: "GET", path: "/api/account/profile", body: { name: user.name, headline: null, photo: null } },
  { method: "GET", path: "/api/account/scheduled", body: [] },
  { method: "POST", path: "/api/analytics/track", status: 204, text: "" },
  newSession({
    id,
    watchUrl: `${base}/s/${id}`,
    password,
    hostToken,
    relayUrl: `http://127.0.0.1:${relayPort}/e2e?jwt=${grant}`,
    broadcast,
  }),
  { method: "POST", path: `/api/sessions/${id}/stop`, status: 204, text: "" },
];

// A WebDriver on a port of its own with the program's environment `env`; everything it and the
// program print is kept in `output`. Besides the WebDriver commands it reads and drives the page
// the driver is on: its elements, buttons, text and windows.
export class Driver {
  constructor(env) {
    this.env = env;
    this.output = "";
    this.session = undefined;
    this.listen();
  }

  // Starts the driver on a port below the range the system hands out for outgoing connections
  // (32768 and up), where no other test's connection can have taken it first.
  listen() {
    this.port = 20000 + Math.floor(Math.random() * 12000);
    this.base = `http://127.0.0.1:${this.port}`;
    this.exited = false;
    // A process group of its own, so that stopping it also ends the program it started.
    this.process = spawn("WebKitWebDriver", [`--port=${this.port}`], { env: this.env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    this.process.stdout.on("data", (d) => (this.output += d));
    this.process.stderr.on("data", (d) => (this.output += d));
    this.process.on("exit", () => (this.exited = true));
  }

  // One WebDriver command. Each is bounded, so that a command the program never answers fails
  // this run with its name instead of leaving it to the test's time-out.
  async wd(method, path, body, ms = 60000) {
    const r = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    }).catch((e) => {
      throw new Error(`${method} ${path}: ${e.name === "TimeoutError" ? `no answer within ${ms} ms` : e}`);
    });
    const json = await r.json();
    if (json.value && json.value.error) throw new Error(`${path}: ${json.value.error} ${json.value.message}`);
    return json.value;
  }

  // Starts `program` for automation; gives the session's id.
  async start(program) {
    // A driver that could not listen (another run took its port) is started again on another.
    for (let tries = 1; ; tries++) {
      const up = await until("the driver", async () => this.exited || (await fetch(`${this.base}/status`).then((r) => r.ok)));
      if (up === true && !this.exited) break;
      if (tries === 5) throw new Error(`the driver would not listen: ${this.output.slice(-300)}`);
      this.listen();
    }
    this.session = (
      await this.wd("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation"] } } },
      })
    ).sessionId;
    return this.session;
  }

  // Runs `script` in the page; it answers by calling its last argument.
  run(script, ...args) {
    return this.wd("POST", `/session/${this.session}/execute/async`, { script, args });
  }

  // Signs `user` in through the page's bridge (the sign-in screen has its own test) and loads the
  // page again, signed in. Answers "ok", or the refusal's text.
  async signIn(user, code = "482913") {
    const answer = await this.run(`const done = arguments[0];
      window.__VELLORA_SHELL__.invoke("sign_in", { email: ${JSON.stringify(user.email)}, code: ${JSON.stringify(code)}, name: ${JSON.stringify(user.name)} })
        .then(() => done("ok"), (e) => done(String(e)));`);
    await this.run(`location.reload(); arguments[0](true)`);
    return answer;
  }

  // The page's first element found by `using` ("css selector", "xpath"), or undefined.
  async element(using, value) {
    return Object.values(await this.wd("POST", `/session/${this.session}/element`, { using, value }))[0];
  }

  find(css) {
    return this.element("css selector", css);
  }

  // A button by its words or its accessible name.
  button(name) {
    return this.element("xpath", `//button[normalize-space()=${JSON.stringify(name)} or @aria-label=${JSON.stringify(name)}]`);
  }

  clickElement(element) {
    return this.wd("POST", `/session/${this.session}/element/${element}/click`, {});
  }

  // Clicks the button `name` once the page shows it.
  async click(name) {
    return this.clickElement(await until(name, () => this.button(name)));
  }

  // Types `text` into the field `css` once the page shows it.
  async type(css, text) {
    return this.wd("POST", `/session/${this.session}/element/${await until(css, () => this.find(css))}/value`, { text });
  }

  text() {
    return this.run(`arguments[0](document.body.innerText)`);
  }

  // Waits until the page shows `words`; when it does not, the error says what it shows.
  shows(what, words, ms = 60000) {
    return until(what, () => this.run(`arguments[0](document.body.innerText.includes(${JSON.stringify(words)}))`), ms).catch(
      async (e) => {
        throw new Error(`${e.message}; the window shows: ${JSON.stringify(await this.text().catch(() => ""))}`);
      },
    );
  }

  // Switches the driver to the window with this label.
  windowLabelled(label) {
    return until(`the ${label} window`, async () => {
      for (const handle of await this.wd("GET", `/session/${this.session}/window/handles`)) {
        await this.wd("POST", `/session/${this.session}/window`, { handle });
        if ((await this.run(`arguments[0](window.__VELLORA_SHELL__ && window.__VELLORA_SHELL__.label)`)) === label) return handle;
      }
      return null;
    });
  }

  // A picture of the page in `file` for whoever reads the results; it is not part of the verdict,
  // so a busy machine that paints late only loses the picture.
  async picture(file) {
    try {
      const png = await this.wd("GET", `/session/${this.session}/screenshot`, undefined, 10000);
      writeFileSync(file, Buffer.from(png, "base64"));
    } catch (e) {
      console.log(`note: no picture ${file} (${e.message})`);
    }
  }

  async stop() {
    if (this.session) await this.wd("DELETE", `/session/${this.session}`, undefined, 20000).catch(() => {});
    const group = (signal) => {
      try {
        process.kill(-this.process.pid, signal);
      } catch {
        // Already gone.
      }
    };
    group("SIGTERM");
    await sleep(500);
    group("SIGKILL");
  }
}

// One run of the real program: `body` gets the session once `driver` started `program` for
// automation, and a throw of it fails the check "the run". Whatever happens, the driver (and the
// program with it), the `processes` and the keyring end. Answers what `body` answered.
export async function withProgram(driver, program, body, { processes, endKeyring } = {}) {
  try {
    return await body(await driver.start(program));
  } catch (e) {
    check(false, "the run", String(e && e.stack ? e.stack : e));
  } finally {
    await driver.stop();
    processes?.endAll();
    endKeyring?.();
  }
}

// The fake service with one session whose grant points at the relay. `name` names the session
// (s-NAME) and its host token (host-NAME); `path` is the relay address's path. Answers the
// service's address and the file where it records the requests it had.
async function serveSession(processes, fakeBin, home, { relayPort, broadcast, name = "e2e", path = "e2e", scheme = "http" }) {
  const id = `s-${name}`;
  const script = join(home, "service.json");
  const record = join(home, "requests.jsonl");
  writeAnswers(script, [
    newSession({
      id,
      watchUrl: `https://watch.example/${id}`,
      password: "pw",
      hostToken: `host-${name}`,
      relayUrl: `${scheme}://127.0.0.1:${relayPort}/${path}?jwt=E2E-SECRET-GRANT`,
      broadcast,
    }),
    { method: "POST", path: `/api/sessions/${id}/stop`, status: 204, text: "" },
    { method: "POST", path: "/api/analytics/track", status: 204, text: "" },
  ]);
  const service = await startFakeService(processes, fakeBin, { script, record });
  return { url: service.url, record };
}

// The headless back end: `call` sends one command and waits for its own answer, also when the
// same command was called before; `close` ends its input and answers its exit code, or "still
// running" after 20 s.
export function startHarness(processes, harnessBin, env) {
  const harness = processes.run(harnessBin, [], { env });
  const answers = (name) => [...harness.out.matchAll(new RegExp(`^(ok|error) ${name} (.*)$`, "gm"))];
  harness.call = async (name, args = {}) => {
    const before = answers(name).length;
    harness.child.stdin.write(`${name} ${JSON.stringify(args)}\n`);
    const m = await until(`the answer of ${name}`, () => answers(name)[before], 60000);
    return { ok: m[1] === "ok", value: JSON.parse(m[2]) };
  };
  harness.states = () =>
    [...harness.out.matchAll(/^event stream-status (.*)$/gm)].map((m) => JSON.parse(m[1]).state);
  harness.lastStats = () => {
    const all = [...harness.out.matchAll(/^event stream-stats (.*)$/gm)];
    return all.length ? JSON.parse(all.at(-1)[1]) : null;
  };
  harness.close = () => {
    harness.child.stdin.end();
    return Promise.race([harness.exited, sleep(20000).then(() => "still running")]);
  };
  return harness;
}

// One run from its start to its exit: a home of its own (with `env` added to its environment),
// the checks, and the processes it starts. `body` gets them as {check, home, env, processes,
// start, atEnd}: `start` starts the relay, the fake service (see serveSession) and the back end
// set to it (with `quic` in the service's options the relay also listens for QUIC, the grant
// names an https:// relay and the back end trusts the relay's certificate through SSL_CERT_FILE;
// the answer's `relayArgs` restart the relay alike); `atEnd` adds what to do before the processes
// end (`failed` tells whether the run failed). Exits 1 when a check failed or the body threw,
// showing the back end's last output with each of `hide` replaced, and keeping the home; else
// removes the home and exits 0.
export async function liveRun(name, workDir, body, { env: extra = {}, hide = [] } = {}) {
  const { home, env, endKeyring } = privateHome(workDir, name);
  Object.assign(env, extra);
  const processes = new Processes(env);
  const endings = [];
  let harness;
  // `quicProtocols` narrows what the relay's QUIC listener offers (["h3"]: WebTransport only).
  const start = async ({ harnessBin, fakeBin, relayBin }, { quic = false, quicProtocols, ...service }) => {
    // Over QUIC the relay keeps its certificate in the home, so that it survives a restart.
    const certificate = join(home, "relay-certificate.pem");
    const relayArgs = quic ? ["--quic", "--certificate", certificate] : [];
    if (quic && quicProtocols) relayArgs.push("--quic-protocols", quicProtocols.join(","));
    const { relay, port } = await startRelay(processes, relayBin, 0, relayArgs);
    const scheme = quic ? "https" : "http";
    const { url, record } = await serveSession(processes, fakeBin, home, { relayPort: port, scheme, ...service });
    const trust = quic ? { SSL_CERT_FILE: certificate } : {};
    harness = startHarness(processes, harnessBin, { ...env, VELLORA_API_URL: url, ...trust });
    return { relay, port, record, harness, relayArgs };
  };
  let failed = false;
  try {
    await body({ check, home, env, processes, start, atEnd: (fn) => endings.push(fn) });
  } catch (error) {
    failed = true;
    console.error(`${name} failed: ${error?.stack ?? error}`);
  }
  failed ||= failures.length > 0;
  try {
    for (const end of endings) await end(failed);
  } finally {
    await processes.endAllAndWait();
    endKeyring();
  }
  if (failed) {
    if (harness) {
      // The statistics come every second and would crowd out what led to the failure: only the
      // last of them is kept.
      const lines = harness.out.split("\n");
      const stats = lines.filter((l) => l.startsWith("event stream-stats ")).at(-1) ?? "";
      const rest = lines.filter((l) => !l.startsWith("event stream-stats ")).join("\n");
      let out = `${rest.slice(-8000)}\n${stats}\n${harness.err.slice(-2000)}`;
      for (const secret of hide) out = out.replaceAll(secret, "[secret]");
      console.log(`--- back end output ---\n${out}`);
    }
    process.exit(1);
  }
  removeHome(home);
  process.exit(0);
}

export const goLiveArgs = {
  displays: [],
  record: false,
  mic: false,
  micDevice: null,
  camera: false,
  cameraDevice: null,
  scheduled: null,
};

// Goes live with the harness and switches redaction on: answers the first statistics that report
// it on.
export async function goLiveRedacted(harness) {
  const live = await harness.call("go_live", goLiveArgs);
  check(live.ok, "go_live answers", JSON.stringify(live.value));
  await until("live", () => harness.states().includes("live"));
  const on = await harness.call("set_redact", { enabled: true });
  check(on.ok && on.value === null, "set_redact answers null");
  return until("redaction on in the statistics", () => harness.lastStats()?.redaction === "on" && harness.lastStats(), 60000);
}
