import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { MockBackend, type MockOptions } from "./backend";
import { SAMPLE_CODE } from "./data";
import { isBridgeMissing } from "../frame/where";
import { optionsFromQuery } from "./install";

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/ui");
const fixture = (name: string) => JSON.parse(readFileSync(join(FIXTURES, `${name}.json`), "utf8"));

// The shape of a record: its keys with the JSON kind of each value (null matches anything).
function shapeMatches(actual: unknown, expected: unknown, path = "$"): string[] {
  if (expected === null || actual === null) return [];
  if (Array.isArray(expected)) {
    if (!Array.isArray(actual)) return [`${path} is not a list`];
    return expected.length && actual.length ? actual.flatMap((a) => shapeMatches(a, expected[0], `${path}[]`)) : [];
  }
  if (typeof expected === "object") {
    if (typeof actual !== "object") return [`${path} is not a record`];
    const a = actual as Record<string, unknown>;
    const e = expected as Record<string, unknown>;
    const missing = Object.keys(e).filter((k) => !(k in a)).map((k) => `${path}.${k} missing`);
    const extra = Object.keys(a).filter((k) => !(k in e) && k !== "kind" && k !== "created_at").map((k) => `${path}.${k} unexpected`);
    return [...missing, ...extra, ...Object.keys(e).filter((k) => k in a).flatMap((k) => shapeMatches(a[k], e[k], `${path}.${k}`))];
  }
  return typeof actual === typeof expected ? [] : [`${path} is ${typeof actual}, not ${typeof expected}`];
}

let mock: MockBackend;
const logged: string[] = [];
function make(over: Partial<MockOptions> = {}) {
  logged.length = 0;
  mock = new MockBackend({ scene: "default", signedIn: true, mainWindow: true, random: () => 0.5, log: (l) => logged.push(l), ...over });
  return mock;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-06-10T12:00:00Z"));
});
afterEach(() => {
  mock?.call("stop", {});
  vi.useRealTimers();
});

// Runs a command through its delays.
async function run(command: string, args: unknown = {}) {
  const p = mock.call(command, args);
  p.catch(() => {});
  await vi.runAllTimersAsync().catch(() => {});
  return p;
}

describe("mock answers keep the program's shapes", () => {
  it.each([
    ["account", {}, fixture("account")],
    ["profile", {}, fixture("profile")],
    ["environment", {}, fixture("environment")],
    ["prepare_live", { record: true }, fixture("prepared-session")],
    ["list_displays", {}, fixture("display-info")],
    ["list_microphones", {}, fixture("device-list").microphones],
    ["list_cameras", {}, fixture("device-list").cameras],
  ])("%s", async (command, args, expected) => {
    make();
    expect(shapeMatches(await run(command, args), expected)).toEqual([]);
  });

  it("go_live, live_info, its statuses and its statistics", async () => {
    make();
    const events: [string, unknown][] = [];
    for (const e of ["stream-status", "stream-stats"]) mock.listen(e, (p) => events.push([e, p]));
    const info = await mock.call("go_live", { displays: ["monitor:DP-2"], record: true, mic: true, camera: false, scheduled: null });
    expect(shapeMatches(info, fixture("live-info"))).toEqual([]);
    expect(shapeMatches(await mock.call("live_info", {}), fixture("live-info"))).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(events[0]).toEqual(["stream-status", { session: (info as { id: string }).id, state: "live" }]);
    expect(shapeMatches(events[0][1], fixture("stream-status")[0])).toEqual([]);
    expect(shapeMatches(events[1][1], fixture("stream-stats"))).toEqual([]);
  });

  it("scheduled sessions carry all their keys, sorted by start", async () => {
    make();
    const list = (await run("scheduled_sessions")) as { scheduled_for: number; lapsed: boolean }[];
    expect(list).toHaveLength(6);
    for (const s of list) expect(shapeMatches(s, fixture("scheduled-session"))).toEqual([]);
    expect(list.map((s) => s.scheduled_for)).toEqual([...list.map((s) => s.scheduled_for)].sort((a, b) => a - b));
    expect(list.map((s) => s.lapsed)).toEqual([true, false, false, false, false, false]);
    const made = await run("schedule_session", {
      plan: { title: "T", about: null, at: 1_800_000_000, invite: ["a@x.test"], listed: false, requests_while_live: true, open: true, time_zone: null },
    });
    expect(shapeMatches(made, fixture("scheduled-session"))).toEqual([]);
    expect(made).toMatchObject({ requests_while_live: false, open: false, invited: [{ email: "a@x.test", arrived: false }], reminder_before: 900 });
  });
});

describe("mock sign-in and account", () => {
  it("hands out the code, logs it to the console, and refuses another one", async () => {
    make({ signedIn: false });
    expect(await run("account")).toBeNull();
    expect(await run("send_code", { email: "kim@example.com" })).toBe(SAMPLE_CODE);
    expect(logged).toEqual([`[mock] the sign-in code for kim@example.com is ${SAMPLE_CODE}`]);
    await expect(run("sign_in", { email: "kim@example.com", code: "000000", name: "" })).rejects.toBe(
      "That code isn't right. Check it and try again.",
    );
    await expect(run("profile")).rejects.toBe("You're signed out.");
    expect(await run("sign_in", { email: "kim@example.com", code: SAMPLE_CODE, name: "Kim" })).toMatchObject({ email: "kim@example.com", name: "Kim" });
  });

  it("saves the profile with one-spaced headline, null when blank", async () => {
    make();
    expect(await run("save_profile", { name: "  Kim  ", headline: " a \n\t b  " })).toEqual({ name: "Kim", headline: "a b", photo: null });
    expect(await run("save_profile", { name: "Kim", headline: "   " })).toMatchObject({ headline: null });
    expect(await run("account")).toMatchObject({ name: "Kim" });
  });

  it("changes the e-mail in the order of its checks", async () => {
    make();
    const current = ((await run("account")) as { email: string }).email;
    await expect(run("request_email_change", { newEmail: ` ${current.toUpperCase()}`, code: SAMPLE_CODE })).rejects.toBe(
      "That's the address you already have.",
    );
    await expect(run("request_email_change", { newEmail: "x@y.test", code: "1" })).rejects.toBe("That code isn't right. Check it and try again.");
    expect(await run("request_email_change", { newEmail: "x@y.test", code: SAMPLE_CODE })).toBe(SAMPLE_CODE);
    expect(await run("change_email", { newEmail: " New@Y.test ", code: SAMPLE_CODE })).toMatchObject({ email: "new@y.test" });
    await run("sign_out");
    await expect(run("change_email", { newEmail: "a@b.c", code: "1" })).rejects.toBe("You're signed out.");
  });

  it("class scene: no update and no side switch", async () => {
    make({ scene: "class" });
    expect(await run("check_update")).toBeNull();
    expect(await run("environment")).toMatchObject({ switchable: false, target: "local", base: "http://127.0.0.1:8787" });
    make();
    await run("set_environment", { target: "production" });
    expect(await run("environment")).toMatchObject({ switchable: true, target: "production", base: "https://vellora.live" });
  });
});

describe("mock live session", () => {
  it("refuses to remove the last screen and changes nothing", async () => {
    make();
    await mock.call("go_live", { displays: ["monitor:eDP-1"], record: false, mic: true, camera: false, scheduled: null });
    await expect(run("remove_screens", { displays: ["monitor:eDP-1"] })).rejects.toBe(
      "it's the only screen being streamed; stop streaming instead",
    );
    expect(await run("add_screens", { displays: ["monitor:DP-2", "monitor:eDP-1"] })).toEqual(["monitor:eDP-1", "monitor:DP-2"]);
    expect(await run("remove_screens", { displays: ["monitor:eDP-1"] })).toEqual(["monitor:DP-2"]);
  });

  it("other windows start a session of their own that began 83 s earlier", async () => {
    make({ mainWindow: false });
    const info = (await mock.call("live_info", {})) as { started_at: number; record: boolean; mic: boolean; screens: unknown[] };
    expect(info).toMatchObject({ started_at: Date.now() - 83_000, record: true, mic: true, screens: [] });
    make();
    expect(await mock.call("live_info", {})).toBeNull();
  });

  it("stop ends the session with an ended status", async () => {
    make();
    const statuses: unknown[] = [];
    mock.listen("stream-status", (p) => statuses.push(p));
    await mock.call("go_live", { displays: [], record: false, mic: false, camera: false, scheduled: null });
    await mock.call("set_paused", { paused: true });
    await mock.call("stop", {});
    expect(statuses).toEqual([{ session: "sess_mock_live", state: "ended" }]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(statuses).toHaveLength(1);
    expect(await mock.call("live_info", {})).toBeNull();
  });

  it("frame rate targets follow the ticks", async () => {
    make();
    const samples: { fps_target: number; fps_limited: boolean; talking: number }[] = [];
    mock.listen("stream-stats", (p) => samples.push(p as never));
    await mock.call("go_live", { displays: [], record: false, mic: true, camera: false, scheduled: null });
    await vi.advanceTimersByTimeAsync(55_000);
    const target = (tick: number) => samples[tick - 1].fps_target;
    expect([target(1), target(3), target(4), target(8), target(9), target(20), target(40), target(51), target(52)]).toEqual([
      30, 30, 45, 45, 60, 60, 45, 45, 60,
    ]);
    expect(samples[40].fps_limited).toBe(true);
    expect(samples[0].talking).toBe(1);
  });

  it("install_update reports 21 steps up to the total", async () => {
    make();
    const steps: { downloaded: number; total: number }[] = [];
    mock.listen("update-progress", (p) => steps.push(p as never));
    await run("install_update");
    expect(steps).toHaveLength(21);
    expect(steps[0].downloaded).toBe(0);
    expect(steps[20]).toEqual({ downloaded: 8_117_680, total: 8_117_680 });
  });

  it("uploads report progress in 2 MB steps, then list the file", async () => {
    make();
    const progress: { sent: number; total: number }[] = [];
    mock.listen("file-progress", (p) => progress.push(p as never));
    const file = (await run("upload_file", { path: "/home/k/slides-03.pdf", upload: "u-1" })) as { name: string; size: number; kind: string };
    expect(file).toMatchObject({ name: "slides-03.pdf", kind: "application/pdf", status: "ready", downloads: 0 });
    expect(progress.map((p) => p.sent)).toEqual(Array.from({ length: Math.ceil(file.size / 2_000_000) }, (_, i) => i * 2_000_000));
    expect((await run("session_files")) as unknown[]).toHaveLength(2);
  });

  it("finds search lines in past sessions that are not live", async () => {
    make();
    const found = (await run("search_library", { query: "  TIMELINE " })) as { id: string; lines: { t: number }[] }[];
    expect(found.map((f) => [f.id, f.lines.map((l) => l.t)])).toEqual([
      ["sess_mock_2", [40 + 95 * 1 + 30 * 1]],
      ["sess_mock_3", [40 + 95 * 1 + 30 * 2]],
    ]);
    expect(await run("search_library", { query: "nothing like this" })).toEqual([]);
  });
});

describe("which back end a page gets", () => {
  it.each([
    [false, "vellora:", true],
    [true, "vellora:", false],
    [false, "http:", false],
  ])("shell %s on %s: missing %s", (shell, protocol, missing) => {
    expect(isBridgeMissing(shell, protocol)).toBe(missing);
  });

  it("reads the preview's query parameters", () => {
    expect(optionsFromQuery("")).toEqual({ scene: "default", signedIn: false, mainWindow: true });
    expect(optionsFromQuery("?signedin&scene=class&window=chat")).toEqual({ scene: "class", signedIn: true, mainWindow: false });
    expect(optionsFromQuery("?overlay=&scene=other")).toEqual({ scene: "default", signedIn: false, mainWindow: false });
  });
});
