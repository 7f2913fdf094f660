// Schedules a session through the real program's interface against the fake service and finds
// it in the list: the form's plan reaches the service, and the list the program loads again
// afterwards shows the new session with its detail.
// Usage: node ui_schedule.e2e.mjs <program> <fake service> <work folder>. Exit 77 skips.
import { join } from "node:path";

import { Driver, Processes, check, finish, needs, privateHome, recordedRequests, startFakeService, until, withProgram, writeAnswers } from "../kit/e2e.mjs";

const [program, fakeService, workDir] = process.argv.slice(2);
needs({ display: true, bus: true, tools: ["WebKitWebDriver", "gnome-keyring-daemon"] });

const { home, env, endKeyring } = privateHome(workDir, "schedule");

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
// Read again by the service on SIGHUP.
const writeScript = (scheduled) =>
  writeAnswers(script, [
    { method: "POST", path: "/api/auth/email-otp/send-verification-otp", body: {} },
    { method: "POST", path: "/api/auth/sign-in/email-otp", body: { token: "tok_e2e", user: USER } },
    { method: "GET", path: "/api/account/profile", body: { name: USER.name, headline: null, photo: null } },
    { method: "GET", path: "/api/account/scheduled", body: { sessions: scheduled } },
    // Long enough for the test to change the list before the program loads it again.
    { method: "POST", path: "/api/account/scheduled", body: booked, delay_ms: 1500 },
  ]);
writeScript([]);

const processes = new Processes(env);
const service = await startFakeService(processes, fakeService, { script, record });
const requests = () => recordedRequests(record);

const driver = new Driver({ ...env, VELLORA_API_URL: service.url });
const run = (...a) => driver.run(...a);

await withProgram(driver, program, async () => {
  await driver.shows("the sign-in screen", "Sign in to Vellora");
  await driver.type('input[aria-label="Your email address"]', USER.email);
  await driver.click("Send me a code");
  await driver.type('input[aria-label="The six-digit code"]', "482913");
  await driver.click("Sign in");
  await until("the signed-in window", () => run(`arguments[0](document.querySelector("button[aria-expanded]") !== null)`));

  await driver.clickElement(
    await until("the Scheduled tab", () => driver.element("xpath", '//nav//button[starts-with(normalize-space(), "Scheduled")]')),
  );
  await driver.shows("the empty list", "Nothing booked.");
  check(true, "the Scheduled tab shows the empty list");

  // The form starts at the whole hour coming when it opens, which may have passed by the time
  // the plan is sent.
  const openedAt = Date.now();
  await driver.click("Schedule a session");
  await driver.type("#session-title-field", TITLE);
  await driver.type("#invite-address", "Ops@Example.org");
  await driver.click("Schedule it");
  const post = await until("the plan at the service", () => requests().find((r) => r.method === "POST" && r.target === "/api/account/scheduled"));
  const plan = JSON.parse(post.body);
  check(
    JSON.stringify(Object.keys(plan)) === JSON.stringify(["title", "about", "at", "invite", "listed", "requests_while_live", "open", "time_zone"]),
    "the service receives the plan's keys in order",
    post.body,
  );
  check(plan.title === TITLE && plan.about === null && plan.listed === false, "the plan carries the title", post.body);
  check(JSON.stringify(plan.invite) === '["ops@example.org"]', "the typed address is invited in lower case", post.body);
  check(Number.isInteger(plan.at) && plan.at > openedAt / 1000 && new Date(plan.at * 1000).getMinutes() === 0, "the start is a coming whole hour", String(plan.at));
  const auth = Object.entries(post.headers).find(([k]) => k.toLowerCase() === "authorization");
  check(auth !== undefined && auth[1] === "Bearer tok_e2e", "the plan is sent with the signed-in token");

  // From now on the service's list holds the new session.
  writeScript([booked]);
  service.child.kill("SIGHUP");

  const detail = await until("the new session's detail", () =>
    run(`const t = document.getElementById("session-title"); arguments[0](t ? t.innerText : null);`),
  ).catch(async (e) => {
    throw new Error(`${e.message}; the window shows: ${JSON.stringify(await driver.text().catch(() => ""))}`);
  });
  check(detail === TITLE, "the detail of the booked session shows", detail);
  const listed = await run(`arguments[0]([...document.querySelectorAll("li button, article h2")].some((b) => b.innerText.includes(${JSON.stringify(TITLE)})))`);
  check(listed, "the list shows the booked session");
  const reloads = requests().filter((r) => r.method === "GET" && r.target === "/api/account/scheduled").length;
  check(reloads >= 2, "the list was loaded again after booking", String(reloads));
  await driver.picture(join(workDir, "ui-schedule.png"));
}, { processes, endKeyring });

finish(driver.output);
