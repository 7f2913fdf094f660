// Schedules a session through the real program's interface against the fake service and finds
// it in the list: the form's plan reaches the service, and the list the program loads again
// afterwards shows the new session with its detail.
// Usage: node ui_schedule.e2e.mjs <program> <fake service> <work folder>. Exit 77 skips.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Driver, check, finish, has, skip, until } from "./harness.mjs";

const [program, fakeService, workDir] = process.argv.slice(2);
if (!process.env.DISPLAY) skip("no X display");
for (const tool of ["WebKitWebDriver", "gnome-keyring-daemon"]) {
  if (!has(tool)) skip(`${tool} is missing`);
}
if (!process.env.DBUS_SESSION_BUS_ADDRESS) skip("no session bus");

const home = mkdtempSync(join(workDir, "schedule-"));
const keyringEnv = { ...process.env, XDG_DATA_HOME: join(home, "data"), XDG_RUNTIME_DIR: join(home, "run") };
mkdirSync(keyringEnv.XDG_DATA_HOME, { recursive: true });
mkdirSync(keyringEnv.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
const keyring = /GNOME_KEYRING_PID=(\d+)/.exec(
  execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { input: "\n", env: keyringEnv, encoding: "utf8" }),
);

const USER = { id: "usr_e2e", email: "sam.planner@example.com", name: "Sam Planner" };
const TITLE = "Rollout rehearsal";
const start = Math.floor(Date.now() / 1000) + 3 * 86_400;
const booked = {
  id: "sch_e2e_1",
  watch_url: "http://127.0.0.1:8787/s/sch_e2e_1",
  invite_url: "http://127.0.0.1:8787/s/sch_e2e_1#p=pw",
  password: "pw",
  title: TITLE,
  about: null,
  scheduled_for: start,
  first_scheduled_for: start,
  lapsed: false,
  listed: false,
  requests_while_live: false,
  open: false,
  invited: [{ email: "ops@example.org", arrived: false }],
  requests: [],
  subscribers: [],
  reminder_before: 900,
  announcements: [],
  waiting: [],
  host_url: "http://127.0.0.1:8787/s/sch_e2e_1#host=t",
};

const script = join(home, "service.json");
const record = join(home, "requests.jsonl");
// Written whole and then moved into place, so that the service never reads half a script.
const writeScript = (scheduled) => {
  writeFileSync(`${script}.new`, JSON.stringify([
    { method: "POST", path: "/api/auth/email-otp/send-verification-otp", body: {} },
    { method: "POST", path: "/api/auth/sign-in/email-otp", body: { token: "tok_e2e", user: USER } },
    { method: "GET", path: "/api/account/profile", body: { name: USER.name, headline: null, photo: null } },
    { method: "GET", path: "/api/account/scheduled", body: { sessions: scheduled } },
    // Long enough for the test to change the list before the program loads it again.
    { method: "POST", path: "/api/account/scheduled", body: booked, delay_ms: 1500 },
  ]));
  renameSync(`${script}.new`, script);
};
writeScript([]);

const service = spawn(fakeService, ["--port", "0", "--script", script, "--record", record], { stdio: ["ignore", "pipe", "pipe"] });
const serviceUrl = await new Promise((resolve, reject) => {
  let text = "";
  service.stdout.on("data", (d) => {
    text += d;
    const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(text);
    if (m) resolve(m[1]);
  });
  service.on("exit", (code) => reject(new Error(`the fake service ended (${code})`)));
});
const requests = () =>
  readFileSync(record, "utf8")
    .trim()
    .split("\n")
    .filter((l) => l !== "")
    .map((l) => JSON.parse(l));

const driver = new Driver({
  ...keyringEnv,
  VELLORA_API_URL: serviceUrl,
  XDG_CACHE_HOME: join(home, "cache"),
  XDG_CONFIG_HOME: join(home, "config"),
  NO_COLOR: "1",
});
const wd = (...a) => driver.wd(...a);
let session;
const run = (...a) => driver.run(...a);
const find = async (css) => Object.values(await wd("POST", `/session/${session}/element`, { using: "css selector", value: css }))[0];
const button = async (text) =>
  Object.values(await wd("POST", `/session/${session}/element`, { using: "xpath", value: `//button[normalize-space()="${text}"]` }))[0];
const type = async (css, text) => wd("POST", `/session/${session}/element/${await until(css, () => find(css))}/value`, { text });
const click = async (text) => wd("POST", `/session/${session}/element/${await until(text, () => button(text))}/click`, {});
const shows = (text) => run(`arguments[0](document.body.innerText.includes(${JSON.stringify(text)}))`);
const shown = async (e) => {
  const text = await run(`arguments[0](document.body.innerText)`).catch(() => "");
  return new Error(`${e.message}; the window shows: ${JSON.stringify(text)}`);
};

try {
  session = await driver.start(program);
  await until("the sign-in screen", () => shows("Sign in to Vellora"));
  await type('input[aria-label="Your email address"]', USER.email);
  await click("Send me a code");
  await type('input[aria-label="The six-digit code"]', "482913");
  await click("Sign in");
  await until("the signed-in window", () => run(`arguments[0](document.querySelector("button[aria-expanded]") !== null)`));

  await wd("POST", `/session/${session}/element/${await until("the Scheduled tab", async () => Object.values(await wd("POST", `/session/${session}/element`, { using: "xpath", value: '//nav//button[starts-with(normalize-space(), "Scheduled")]' }))[0])}/click`, {});
  await until("the empty list", () => shows("Nothing booked.")).catch(async (e) => {
    throw await shown(e);
  });
  check(true, "the Scheduled tab shows the empty list");

  await click("Schedule a session");
  await type("#session-title-field", TITLE);
  await type("#invite-address", "Ops@Example.org");
  await click("Schedule it");
  const post = await until("the plan at the service", () => requests().find((r) => r.method === "POST" && r.target === "/api/account/scheduled"));
  const plan = JSON.parse(post.body);
  check(
    JSON.stringify(Object.keys(plan)) === JSON.stringify(["title", "about", "at", "invite", "listed", "requests_while_live", "open", "time_zone"]),
    "the service receives the plan's keys in order",
    post.body,
  );
  check(plan.title === TITLE && plan.about === null && plan.listed === false, "the plan carries the title", post.body);
  check(JSON.stringify(plan.invite) === '["ops@example.org"]', "the typed address is invited in lower case", post.body);
  check(Number.isInteger(plan.at) && plan.at > Date.now() / 1000 && new Date(plan.at * 1000).getMinutes() === 0, "the start is a coming whole hour", String(plan.at));
  const auth = Object.entries(post.headers).find(([k]) => k.toLowerCase() === "authorization");
  check(auth !== undefined && auth[1] === "Bearer tok_e2e", "the plan is sent with the signed-in token");

  // From now on the service's list holds the new session.
  writeScript([booked]);
  service.kill("SIGHUP");

  const detail = await until("the new session's detail", () =>
    run(`const t = document.getElementById("session-title"); arguments[0](t ? t.innerText : null);`),
  ).catch(async (e) => {
    throw await shown(e);
  });
  check(detail === TITLE, "the detail of the booked session shows", detail);
  const listed = await run(`arguments[0]([...document.querySelectorAll("li button, article h2")].some((b) => b.innerText.includes(${JSON.stringify(TITLE)})))`);
  check(listed, "the list shows the booked session");
  const reloads = requests().filter((r) => r.method === "GET" && r.target === "/api/account/scheduled").length;
  check(reloads >= 2, "the list was loaded again after booking", String(reloads));
  try {
    const png = await wd("GET", `/session/${session}/screenshot`, undefined, 10000);
    writeFileSync(join(workDir, "ui-schedule.png"), Buffer.from(png, "base64"));
  } catch (e) {
    console.log(`note: no picture of the window (${e.message})`);
  }
} catch (e) {
  check(false, "the run", String(e && e.stack ? e.stack : e));
} finally {
  await driver.stop();
  service.kill();
  if (keyring) process.kill(Number(keyring[1]));
}

finish(driver.output);
