// Signs in through the real program's interface against the fake service: the address, the
// code step, then the signed-in main window.
// Usage: node ui_signin.e2e.mjs <program> <fake service> <work folder>. Exit 77 skips.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Driver, check, finish, has, skip, until } from "./harness.mjs";

const [program, fakeService, workDir] = process.argv.slice(2);
if (!process.env.DISPLAY) skip("no X display");
for (const tool of ["WebKitWebDriver", "gnome-keyring-daemon"]) {
  if (!has(tool)) skip(`${tool} is missing`);
}
// The saved sign-in needs a Secret Service: a private one on this test's own session bus.
if (!process.env.DBUS_SESSION_BUS_ADDRESS) skip("no session bus");

const home = mkdtempSync(join(workDir, "signin-"));
const keyringEnv = { ...process.env, XDG_DATA_HOME: join(home, "data"), XDG_RUNTIME_DIR: join(home, "run") };
mkdirSync(keyringEnv.XDG_DATA_HOME, { recursive: true });
mkdirSync(keyringEnv.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
// An empty line is the empty password: the default keyring, made and unlocked without a prompt.
const keyring = /GNOME_KEYRING_PID=(\d+)/.exec(
  execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { input: "\n", env: keyringEnv, encoding: "utf8" }),
);
const USER = { id: "usr_e2e", email: "eve.tester@example.com", name: "Eve Tester" };
const script = join(home, "service.json");
const record = join(home, "requests.jsonl");
writeFileSync(
  script,
  JSON.stringify([
    { method: "POST", path: "/api/auth/email-otp/send-verification-otp", body: {} },
    { method: "POST", path: "/api/auth/sign-in/email-otp", body: { token: "tok_e2e", user: USER } },
  ]),
);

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

let skipped = null;
try {
  session = await driver.start(program);

  const probe = await run(`const done = arguments[0];
    window.__VELLORA_SHELL__.invoke("send_code", null).then(() => done("ok"), (e) => done(String(e)));`);
  if (/^Command send_code not found$/.test(probe)) skipped = "this build has no sign-in commands yet";
  else await signIn();
} catch (e) {
  check(false, "the run", String(e && e.stack ? e.stack : e));
} finally {
  await driver.stop();
  service.kill();
  if (keyring) process.kill(Number(keyring[1]));
}
if (skipped) skip(skipped);

async function signIn() {
  await until("the sign-in screen", () => run(`arguments[0](document.body.innerText.includes("Sign in to Vellora"))`));
  await type('input[aria-label="Your email address"]', USER.email);
  await click("Send me a code");
  await until("the code step", () => run(`arguments[0](document.body.innerText.includes("Check your email"))`));
  check(true, "the code step follows the address");
  await type('input[aria-label="The six-digit code"]', "482913");
  await click("Sign in");
  const frame = await until("the signed-in window", async () =>
    run(`const done = arguments[0];
      const tab = document.querySelector('button[aria-current="page"]');
      const menu = document.querySelector("button[aria-expanded]");
      done(tab && menu ? { tab: tab.innerText.trim(), menu: menu.innerText } : null);`),
  ).catch(async (e) => {
    const shown = await run(`arguments[0](document.body.innerText)`).catch(() => "");
    throw new Error(`${e.message}; the window shows: ${JSON.stringify(shown)}`);
  });
  check(frame.tab === "Stream", "the Stream tab is selected", frame.tab);
  check(frame.menu.includes("Eve Tester") && frame.menu.includes(USER.email), "the profile menu names the account", frame.menu);

  const requests = readFileSync(record, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  const sent = requests.find((r) => r.target.startsWith("/api/auth/sign-in/email-otp"));
  check(sent !== undefined && sent.body.includes(USER.email) && sent.body.includes("482913"), "the typed code reached the service");
  // A picture of the signed-in window for whoever reads the results; it is not part of the verdict,
  // so a busy machine that paints late only loses the picture.
  try {
    await wd("POST", `/session/${session}/execute/async`, {
      script: `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
      args: [],
    }, 10000);
    const png = await wd("GET", `/session/${session}/screenshot`, undefined, 10000);
    writeFileSync(join(workDir, "ui-signin.png"), Buffer.from(png, "base64"));
  } catch (e) {
    console.log(`note: no picture of the signed-in window (${e.message})`);
  }
}

finish(driver.output);
