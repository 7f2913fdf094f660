// Signs in through the real program's interface against the fake service: the address, the
// code step, then the signed-in main window; then chooses a profile photo, which reaches the
// service as a JPEG through the shell's bridge.
// Usage: node ui_signin.e2e.mjs <program> <fake service> <work folder>. Exit 77 skips.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { Driver, Processes, check, finish, needs, privateHome, recordedRequests, skip, startFakeService, until, withProgram, writeAnswers } from "../kit/e2e.mjs";

const [program, fakeService, workDir] = process.argv.slice(2);
// The saved sign-in needs a Secret Service: a private one on this test's own session bus.
needs({ display: true, bus: true, tools: ["WebKitWebDriver", "gnome-keyring-daemon", "convert", "identify"] });

const { home, env, endKeyring } = privateHome(workDir, "signin");
const USER = { id: "usr_e2e", email: "eve.tester@example.com", name: "Eve Tester" };
// A one-pixel picture, as the service would answer the photo's address.
const DOT = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const script = join(home, "service.json");
const record = join(home, "requests.jsonl");
writeAnswers(script, [
  { method: "POST", path: "/api/auth/email-otp/send-verification-otp", body: {} },
  { method: "POST", path: "/api/auth/sign-in/email-otp", body: { token: "tok_e2e", user: USER } },
  { method: "GET", path: "/api/account/profile", body: { name: USER.name, headline: null, photo: null } },
  { method: "PUT", path: "/api/account/profile/photo", body: { name: USER.name, headline: null, photo: DOT } },
]);
const processes = new Processes(env);
const service = await startFakeService(processes, fakeService, { script, record });

const driver = new Driver({ ...env, VELLORA_API_URL: service.url });
const wd = (...a) => driver.wd(...a);
const run = (...a) => driver.run(...a);

const skipped = await withProgram(
  driver,
  program,
  async () => {
    const probe = await run(`const done = arguments[0];
      window.__VELLORA_SHELL__.invoke("send_code", null).then(() => done("ok"), (e) => done(String(e)));`);
    if (/^Command send_code not found$/.test(probe)) return "this build has no sign-in commands yet";
    await signIn();
    await setPhoto();
  },
  { processes, endKeyring },
);
if (skipped) skip(skipped);

async function signIn() {
  await driver.shows("the sign-in screen", "Sign in to Vellora");
  await driver.type('input[aria-label="Your email address"]', USER.email);
  await driver.click("Send me a code");
  await driver.shows("the code step", "Check your email");
  check(true, "the code step follows the address");
  await driver.type('input[aria-label="The six-digit code"]', "482913");
  await driver.click("Sign in");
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

  const sent = recordedRequests(record).find((r) => r.target.startsWith("/api/auth/sign-in/email-otp"));
  check(sent !== undefined && sent.body.includes(USER.email) && sent.body.includes("482913"), "the typed code reached the service");
  // A picture of the signed-in window once it painted, for whoever reads the results.
  await wd("POST", `/session/${driver.session}/execute/async`, {
    script: `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
    args: [],
  }, 10000).catch(() => {});
  await driver.picture(join(workDir, "ui-signin.png"));
}

async function setPhoto() {
  // A picture on disk as the person would choose it, 300 x 200: the left half red, the right blue.
  const picture = join(home, "portrait.png");
  execFileSync("convert", ["-size", "150x200", "xc:#ff0000", "-size", "150x200", "xc:#0000ff", "+append", picture]);
  await driver.clickElement(await until("the profile menu", () => driver.find('button[aria-expanded="false"]')));
  await until("the loaded profile", () => run(`const b = [...document.querySelectorAll("button")].find((b) => b.innerText.trim() === "Add a photo");
    arguments[0](b !== undefined && !b.disabled);`));
  // The file goes to the page's file field as the open dialog would hand it over.
  await driver.type('input[type="file"]', picture);
  await until("the saved photo", () =>
    run(`arguments[0]([...document.querySelectorAll("button")].some((b) => b.innerText.trim() === "Change photo"))`),
  ).catch(async (e) => {
    const shown = await run(`arguments[0](document.body.innerText)`).catch(() => "");
    throw new Error(`${e.message}; the window shows: ${JSON.stringify(shown)}`);
  });
  check(true, "the profile shows the saved photo");

  const sent = recordedRequests(record).find((r) => r.method === "PUT" && r.target === "/api/account/profile/photo");
  check(sent !== undefined, "the photo reached the service");
  if (!sent) return;
  const type = Object.entries(sent.headers).find(([name]) => name.toLowerCase() === "content-type");
  check(type !== undefined && type[1] === "application/octet-stream", "the photo is sent as bytes", JSON.stringify(type));
  const jpeg = Buffer.from(sent.body_base64 ?? "", "base64");
  const framed = jpeg.length > 4 && jpeg[0] === 0xff && jpeg[1] === 0xd8 && jpeg.at(-2) === 0xff && jpeg.at(-1) === 0xd9;
  check(framed, "the service received a whole JPEG", `${jpeg.length} bytes`);
  if (!framed) return;
  // The middle square of the picture, 400 x 400: red on its left edge, blue on its right.
  const received = join(home, "received.jpg");
  writeFileSync(received, jpeg);
  const pixel = (x, y) =>
    execFileSync("convert", [received, "-format", ["r", "g", "b"].map((c) => `%[fx:int(255*p{${x},${y}}.${c})]`).join(","), "info:"], {
      encoding: "utf8",
    })
      .split(",")
      .map(Number);
  const size = execFileSync("identify", ["-format", "%wx%h", received], { encoding: "utf8" });
  check(size === "400x400", "the JPEG is the square the interface made", size);
  const [left, right] = [pixel(5, 200), pixel(394, 200)];
  check(left[0] > 200 && left[1] < 60 && left[2] < 60, "its left edge is red", String(left));
  check(right[0] < 60 && right[1] < 60 && right[2] > 200, "its right edge is blue", String(right));
}

finish(driver.output);
