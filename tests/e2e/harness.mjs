// What the end-to-end tests share: skipping, results, bounded waiting, and the real program
// started for automation through WebKitGTK's WebDriver.
import { execFileSync, spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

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

export const failures = [];
// Seconds since the start, on every result, so that a slow run shows where its time went.
const started = Date.now();
export const check = (ok, what, detail = "") => {
  const at = ((Date.now() - started) / 1000).toFixed(1).padStart(5);
  console.log(`${at}s ${ok ? "ok  " : "FAIL"} ${what}${detail ? `: ${detail}` : ""}`);
  if (!ok) failures.push(what);
};

// The first truthy value of `fn`, tried until `ms` passed; errors count as not yet.
export async function until(what, fn, ms = 20000) {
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

// The fake service's answers that every go-live run needs: sign-in as `user` with `token`, an
// empty profile and schedule, analytics, and a new session `id` on `base` whose grant points at the
// test relay on `relayPort` (`grant` is the query's secret, which no output may show).
export const goLiveAnswers = ({ base, user, token, id, password, hostToken, relayPort, grant, broadcast }) => [
  { method: "POST", path: "/api/auth/sign-in/email-otp", body: { token, user } },
  { method: "GET", path: "/api/account/profile", body: { name: user.name, headline: null, photo: null } },
  { method: "GET", path: "/api/account/scheduled", body: [] },
  { method: "POST", path: "/api/analytics/track", status: 204, text: "" },
  {
    method: "POST",
    path: "/api/sessions",
    body: {
      id,
      watch_url: `${base}/s/${id}`,
      password,
      host_token: hostToken,
      publish: { relay_url: `http://127.0.0.1:${relayPort}/e2e?jwt=${grant}`, broadcast },
      public: false,
    },
  },
  { method: "POST", path: `/api/sessions/${id}/stop`, status: 204, text: "" },
];

// A WebDriver on a port of its own with the program's environment `env`; everything it and the
// program print is kept in `output`.
export class Driver {
  constructor(env) {
    this.port = 20000 + Math.floor(Math.random() * 20000);
    this.base = `http://127.0.0.1:${this.port}`;
    this.output = "";
    this.session = undefined;
    // A process group of its own, so that stopping it also ends the program it started.
    this.process = spawn("WebKitWebDriver", [`--port=${this.port}`], { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    this.process.stdout.on("data", (d) => (this.output += d));
    this.process.stderr.on("data", (d) => (this.output += d));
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
    await until("the driver", () => fetch(`${this.base}/status`).then((r) => r.ok));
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
