import { afterAll, describe, expect, it } from "vitest";

import type { ScheduledSession } from "../../api/types";
import { gridDays, movedDay, timeChoices } from "./DateTimePicker";
import {
  buildPlan,
  defaultTab,
  earliestStart,
  firstWeekday,
  looksLikeEmail,
  nextWholeHour,
  splitAddresses,
  takeAddresses,
  untilText,
  type FormValues,
} from "./rules";

// A zone with daylight-saving time, so that 23- and 25-hour days occur; set before the tables of
// cases below are built.
const savedTz = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  process.env.TZ = savedTz;
});

const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s);
const hm = (d: Date) => `${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;

describe("start of a new session", () => {
  it.each([
    [local(2026, 6, 10, 14, 20), local(2026, 6, 10, 15)],
    [local(2026, 6, 10, 14, 0, 0), local(2026, 6, 10, 15)],
    [local(2026, 6, 10, 23, 30), local(2026, 6, 11, 0)],
  ])("nextWholeHour at %s", (now, want) => {
    expect(nextWholeHour(now)).toBe(want.getTime() / 1000);
  });

  it.each([
    ["10:07", local(2026, 6, 10, 10, 7), "10 10:15"],
    ["10:14", local(2026, 6, 10, 10, 14), "10 10:15"],
    ["10:15", local(2026, 6, 10, 10, 15), "10 10:30"],
    ["23:45", local(2026, 6, 10, 23, 45), "11 0:00"],
    ["23:50", local(2026, 6, 10, 23, 50), "11 0:00"],
  ])("earliestStart today at %s", (_, now, want) => {
    expect(hm(earliestStart(local(2026, 6, 10, 16), now))).toBe(want);
  });

  it("earliestStart of another day is its midnight", () => {
    expect(hm(earliestStart(local(2026, 6, 12, 16), local(2026, 6, 10, 10, 7)))).toBe("12 0:00");
  });
});

describe("time list", () => {
  it("offers quarter-hours from the earliest start, and an off-quarter chosen time among them", () => {
    const now = local(2026, 6, 10, 10, 7);
    const today = timeChoices(local(2026, 6, 10, 16, 30), now).map(hm);
    expect(today[0]).toBe("10 10:15");
    expect(today.at(-1)).toBe("10 23:45");
    expect(timeChoices(local(2026, 6, 10, 23, 59), local(2026, 6, 10, 23, 50))).toEqual([]);
    const edited = timeChoices(local(2026, 6, 12, 10, 7), now).map(hm);
    expect(edited).toHaveLength(97);
    expect(edited.slice(40, 43)).toEqual(["12 10:00", "12 10:07", "12 10:15"]);
  });

  it("keeps 96 quarter-hours on the day the clocks go forward or back", () => {
    // 29 March and 25 October 2026 in Berlin: the list is made of local wall times.
    expect(timeChoices(local(2026, 3, 29, 12), local(2026, 3, 1)).every((t) => t.getDate() === 29)).toBe(true);
    expect(timeChoices(local(2026, 10, 25, 12), local(2026, 10, 1)).every((t) => t.getDate() === 25)).toBe(true);
  });
});

describe("month calendar", () => {
  it("moves by keys with the platform's day overflow", () => {
    expect(hm(movedDay(local(2027, 1, 31), "PageDown")!)).toBe("3 0:00");
    expect(movedDay(local(2027, 1, 31), "PageDown")!.getMonth()).toBe(2);
    expect(movedDay(local(2026, 3, 28), "ArrowRight")!.getDate()).toBe(29);
    expect(movedDay(local(2026, 3, 29), "ArrowRight")!.getDate()).toBe(30);
    expect(movedDay(local(2026, 6, 10), "ArrowUp")!.getDate()).toBe(3);
    expect(movedDay(local(2026, 6, 10), "Tab")).toBeNull();
  });

  it("begins its grid on the locale's first weekday, Monday when unknown", () => {
    expect(firstWeekday("en-US")).toBe(0);
    expect(firstWeekday("de-DE")).toBe(1);
    expect(firstWeekday("not a tag")).toBe(1);
    const sunday = gridDays(local(2026, 7, 15), 0);
    expect(sunday).toHaveLength(42);
    expect(sunday[0].getDay()).toBe(0);
    expect(hm(sunday[0])).toBe("28 0:00"); // 1 July 2026 is a Wednesday
    expect(gridDays(local(2026, 6, 15), 1)[0].getDate()).toBe(1); // 1 June 2026 is a Monday
  });
});

describe("untilText", () => {
  const now = local(2026, 6, 10, 12);
  const after = (ms: number) => new Date(now.getTime() + ms);
  const rtf = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });
  it.each([
    ["20 s", after(20_000), "now"],
    ["a past time", after(-3_600_000), "now"],
    ["30 s", after(30_000), rtf.format(1, "minute")],
    ["45 min", after(45 * 60_000), rtf.format(45, "minute")],
    ["20 h", after(20 * 3_600_000), rtf.format(20, "hour")],
    ["40 h, the day after tomorrow", after(40 * 3_600_000), rtf.format(2, "day")],
  ])("%s ahead", (_, date, want) => {
    expect(untilText(date, now)).toBe(want);
  });
});

describe("addresses", () => {
  it("splits at white space, commas and semicolons, each piece once", () => {
    expect(splitAddresses(" a@x.io,b@x.io;;\n a@x.io  A@x.io ")).toEqual(["a@x.io", "b@x.io", "A@x.io"]);
    expect(splitAddresses(" , ; ")).toEqual([]);
  });

  it.each([
    ["kim@example.com", true],
    ["kim@a.b.", true],
    ["kim@localhost", false],
    ["kim@.com", false],
    ["kim@com.", false],
    ["kim@a@b.com", false],
    ["kim @b.com", false],
    ["@b.com", false],
  ])("looksLikeEmail(%s) is %s", (text, want) => {
    expect(looksLikeEmail(text)).toBe(want);
  });

  it("takes valid pieces in lower case, leaves the rest in the field and says why", () => {
    expect(takeAddresses("Kim@Example.COM, bob", [], [])).toEqual({ added: ["kim@example.com"], rest: "bob", message: "\u201cbob\u201d doesn't look like an email address." });
    expect(takeAddresses("bob carol a@b.io", [], [])).toEqual({ added: ["a@b.io"], rest: "bob, carol", message: "2 of those don't look like an email address." });
    const earlier = [{ email: "lea@example.com", arrived: true }];
    expect(takeAddresses("LEA@example.com", [], earlier)).toEqual({ added: [], rest: "", message: "Already on the list." });
    expect(takeAddresses("new@x.io lea@example.com", [], earlier)).toEqual({ added: ["new@x.io"], rest: "", message: null });
    expect(takeAddresses("a@x.io A@X.IO", ["b@x.io"], [])).toEqual({ added: ["a@x.io"], rest: "", message: null });
    expect(takeAddresses("  ", [], [])).toBeNull();
  });
});

describe("buildPlan", () => {
  const values: FormValues = {
    title: "   ",
    about: "",
    start: 1_800_000_000,
    fresh: ["a@x.io", "b@x.io"],
    addressText: "C@x.io a@x.io",
    listed: false,
    keepTaking: true,
    anyone: true,
  };

  it("sends blank texts as null, the addresses in field order once, and nothing public while private", () => {
    const plan = buildPlan(values, "Europe/Berlin");
    expect(Object.keys(plan)).toEqual(["title", "about", "at", "invite", "listed", "requests_while_live", "open", "time_zone"]);
    expect(plan).toEqual({
      title: null,
      about: null,
      at: 1_800_000_000,
      invite: ["a@x.io", "b@x.io", "c@x.io"],
      listed: false,
      requests_while_live: false,
      open: false,
      time_zone: "Europe/Berlin",
    });
  });

  it("keeps the public choices once public", () => {
    const plan = buildPlan({ ...values, title: "  Standup ", listed: true, anyone: false }, null);
    expect(plan).toMatchObject({ title: "Standup", listed: true, requests_while_live: true, open: false, time_zone: null });
  });
});

describe("defaultTab", () => {
  const base = { waiting: [], invited: [], subscribers: [] } as unknown as ScheduledSession;
  const w = { id: "w", name: "W", came_at: 0, here: false };
  const sub = { name: "S", subscribed_at: 0 };
  it.each([
    ["waiting first", { waiting: [w] , subscribers: [sub] }, "waiting"],
    ["subscribed when nobody invited", { subscribers: [sub, sub, sub] }, "subscribed"],
    ["invited when both", { invited: [{ email: "a@x.io", arrived: false }], subscribers: [sub] }, "invited"],
    ["invited when empty", {}, "invited"],
  ])("%s", (_, extra, want) => {
    expect(defaultTab({ ...base, ...extra } as ScheduledSession)).toBe(want);
  });
});
