// Starts the real program for automation through WebKitGTK's WebDriver and checks the main
// window, the bridge, events, the page's security policy and the embedded interface.
// Usage: node shell.e2e.mjs <program> <work folder>. Exit 77 skips (no display or driver).
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Driver, check, finish, needs, privateHome, sleep, until, withProgram } from "../kit/e2e.mjs";

const [program, workDir] = process.argv.slice(2);
needs({ display: true, tools: ["WebKitWebDriver", "xdotool", "xprop", "xwininfo", "wmctrl", "convert"] });

const x = (tool, ...args) => execFileSync(tool, args, { encoding: "utf8" });

// A private home for the program's web storage and settings.
const { env } = privateHome(workDir, "home", { keyring: false });
const driver = new Driver({ ...env, SPDLOG_LEVEL: "info" });
const wd = (...a) => driver.wd(...a);

const childOfDriver = (p) => {
  try {
    return readFileSync(`/proc/${p}/stat`, "utf8").replace(/^.*\) /, "").split(" ")[1] === String(driver.process.pid);
  } catch {
    return false;
  }
};

const run = (...a) => driver.run(...a);

await withProgram(driver, program, async (session) => {
  // The main window: titled "Vellora", maximized, 1280 x 820 when restored, at least 640 x 560.
  // Other tests may show windows titled "Vellora" on the same display: take the program's own.
  const pid = await until("the program", () =>
    readdirSync("/proc").find((p) => /^\d+$/.test(p) && childOfDriver(p) && readFileSync(`/proc/${p}/cmdline`, "utf8").includes("--automation")),
  );
  // Read together with the window's state, so that a window that went away between the two (seen
  // once on a busy machine, right after the display started) is looked up again.
  const [id, state] = await until("the main window", () => {
    const found = x("xdotool", "search", "--onlyvisible", "--pid", pid, "--name", "^Vellora$").trim().split("\n")[0];
    return [found, x("xprop", "-id", found, "_NET_WM_STATE")];
  });
  check(/MAXIMIZED_VERT/.test(state) && /MAXIMIZED_HORZ/.test(state), "the main window opens maximized", state.trim());
  const hints = x("xprop", "-id", id, "WM_NORMAL_HINTS");
  check(/minimum size: 640 by 560/.test(hints), "the main window cannot shrink below 640 x 560");
  x("wmctrl", "-i", "-r", id, "-b", "remove,maximized_vert,maximized_horz");
  const restored = await until("the restored size", () => {
    const info = x("xwininfo", "-id", id);
    const size = `${/Width: (\d+)/.exec(info)[1]}x${/Height: (\d+)/.exec(info)[1]}`;
    return size === "1280x820" ? size : null;
  }).catch((e) => String(e));
  check(restored === "1280x820", "restored, the main window is 1280 x 820", restored);
  check((await wd("GET", `/session/${session}/title`)) === "Vellora", "the page is titled Vellora");

  const page = await run(`const done = arguments[0];
    done({ url: location.href, secure: isSecureContext, uuid: crypto.randomUUID(),
           storage: (localStorage.setItem("probe", "1"), localStorage.getItem("probe")),
           root: !!document.getElementById("root"), bodyClass: document.body.className,
           background: getComputedStyle(document.body).backgroundColor,
           font: getComputedStyle(document.body).fontFamily });`);
  check(page.url === "vellora://localhost/index.html", "the page comes from the app's origin", page.url);
  check(page.secure && /^[0-9a-f-]{36}$/.test(page.uuid), "secure context with random UUIDs");
  check(page.storage === "1", "local storage works");
  check(page.root && page.bodyClass === "select-none", "the page holds the root element");
  check(page.background === "rgb(245, 247, 246)", "the main window shows the ink background", page.background);
  check(page.font.startsWith('"Atkinson Hyperlegible Next Variable"'), "the text family", page.font);

  const font = await run(`const done = arguments[0];
    document.fonts.load('16px "Atkinson Hyperlegible Next Variable"', "Vellora").then(
      (faces) => done({ faces: faces.length, ready: document.fonts.check('16px "Atkinson Hyperlegible Next Variable"') }),
      (e) => done({ error: String(e) }));`);
  check(font.faces === 1 && font.ready, "the embedded font loads", JSON.stringify(font));

  // Commands: `environment` answers through the bridge; a refusal keeps its text unchanged.
  const env = await run(`const done = arguments[0];
    window.__VELLORA_SHELL__.invoke("environment").then((v) => done({ v }), (e) => done({ e }));`);
  check(
    env.v !== undefined && env.v.target === "production" && typeof env.v.base === "string" && env.v.switchable === false,
    "environment answers through the bridge",
    JSON.stringify(env),
  );
  // A refusal of the back end reaches the page with its text unchanged.
  const refused = await run(`const done = arguments[0];
    window.__VELLORA_SHELL__.invoke("set_environment", { target: "local" }).then((v) => done({ v }), (e) => done({ e }));`);
  check(refused.e === "This build always talks to the deployed web side.", "a refusal keeps its text", JSON.stringify(refused));
  const unknown = await run(`const done = arguments[0];
    window.__VELLORA_SHELL__.invoke("no_such_command", {}).then((v) => done({ v }), (e) => done({ e }));`);
  check(unknown.e === "Command no_such_command not found", "an unknown command is refused", JSON.stringify(unknown));

  // Events emitted by the back end reach the page's listener with their payload.
  const event = await run(`const done = arguments[0]; const shell = window.__VELLORA_SHELL__;
    shell.listen("e2e-ping", (p) => done({ p })).then(() => shell.emit("e2e-ping", { n: 1, text: "é\\"</script>" }));`);
  check(JSON.stringify(event.p) === JSON.stringify({ n: 1, text: 'é"</script>' }), "an event reaches the page", JSON.stringify(event));

  // The policy: requests to other origins and pictures from elsewhere are refused.
  const policy = await run(`const done = arguments[0]; const seen = [];
    document.addEventListener("securitypolicyviolation", (e) => seen.push(e.effectiveDirective));
    fetch("https://example.invalid/api/").catch(() => {});
    const img = new Image(); img.src = "http://example.invalid/x.png";
    setTimeout(() => done(seen), 500);`);
  check(policy.includes("connect-src") && policy.includes("img-src"), "the policy refuses other origins", JSON.stringify(policy));

  // Navigation off the app's origin and new windows are denied.
  await run(`const done = arguments[0]; location.href = "https://example.invalid/"; setTimeout(done, 500);`);
  check((await wd("GET", `/session/${session}/url`)) === "vellora://localhost/index.html", "navigation off the origin is denied");
  const opened = await run(`const done = arguments[0]; done(window.open("https://example.invalid/") === null);`);
  check(opened === true, "new windows are denied");

  // A screenshot of the page, taken by the web view (other windows on the display don't matter):
  // the ink background at the edge and text drawn (many colours from anti-aliased glyphs).
  const shot = join(workDir, "shell-e2e.png");
  // The interface draws after its first answers arrive, which takes a while on a loaded machine.
  let pixel = "";
  let colours = 0;
  const drawnBy = Date.now() + 15000;
  do {
    writeFileSync(shot, Buffer.from(await wd("GET", `/session/${session}/screenshot`), "base64"));
    pixel = x("convert", shot, "-crop", "1x1+2+400", "txt:-");
    colours = Number(x("convert", shot, "-format", "%k", "info:"));
    if (colours > 16) break;
    await sleep(250);
  } while (Date.now() < drawnBy);
  check(/#F5F7F6/i.test(pixel), "the screenshot shows the page background", pixel.trim().split("\n").pop());
  check(colours > 16, "the screenshot shows drawn content", `${colours} colours`);

  // Closing the main window while not live ends the program.
  x("wmctrl", "-i", "-c", id);
  const ended = await until("the program to end", () => {
    try {
      return readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").startsWith("Z");
    } catch {
      return true;
    }
  }).catch(() => false);
  check(ended, "closing the main window ends the program");
});

writeFileSync(join(workDir, "shell-e2e.log"), driver.output);
const violations = driver.output.split("\n").filter((l) => /Content Security Policy|Refused to/.test(l) && !/example\.invalid/.test(l));
check(violations.length === 0, "no policy violation while loading", violations.join(" | "));
finish(driver.output);
