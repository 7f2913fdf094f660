import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { addDays, formatDay, formatTime, formatWhen, formatWhenInline, sameDay } from "./when";

// A zone with daylight-saving time, so that 23- and 25-hour days occur.
let savedTz: string | undefined;
beforeEach(() => {
  savedTz = process.env.TZ;
  process.env.TZ = "Europe/Berlin";
});
afterEach(() => {
  process.env.TZ = savedTz;
});

const local = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min);
const weekday = (d: Date) => d.toLocaleDateString(undefined, { weekday: "long" });
const secs = (d: Date) => d.getTime() / 1000;

describe("formatDay", () => {
  const now = local(2026, 6, 10, 15);

  it("names days near today by word, then weekday, then date", () => {
    expect(formatDay(local(2026, 6, 10, 0, 5), now)).toBe("Today");
    expect(formatDay(local(2026, 6, 9, 23, 59), now)).toBe("Yesterday");
    expect(formatDay(local(2026, 6, 11, 0, 0), now)).toBe("Tomorrow");
    expect(formatDay(local(2026, 6, 16), now)).toBe(weekday(local(2026, 6, 16)));
    expect(formatDay(local(2026, 6, 4), now)).toBe(weekday(local(2026, 6, 4)));
    const week = formatDay(local(2026, 6, 17), now);
    expect(week).toContain("17");
    expect(week).not.toContain("2026");
  });

  it("shows the year for another year, even five weeks ahead", () => {
    const dec = local(2026, 12, 1);
    expect(formatDay(local(2027, 1, 5), dec)).toContain("2027");
  });

  it("finds yesterday and tomorrow by calendar date across daylight-saving changes", () => {
    // Berlin moves to summer time on 29 March 2026 and back on 25 October 2026.
    expect(formatDay(local(2026, 3, 29, 23, 30), local(2026, 3, 30, 0, 30))).toBe("Yesterday");
    expect(formatDay(local(2026, 3, 30, 0, 10), local(2026, 3, 29, 0, 10))).toBe("Tomorrow");
    expect(formatDay(local(2026, 10, 24, 23, 30), local(2026, 10, 25, 23, 30))).toBe("Yesterday");
    expect(formatDay(local(2026, 4, 3), local(2026, 3, 28))).toBe(weekday(local(2026, 4, 3)));
    expect(formatDay(local(2026, 4, 4), local(2026, 3, 28))).not.toBe(weekday(local(2026, 4, 4)));
    expect(addDays(local(2026, 10, 25, 12), 1).getDate()).toBe(26);
    expect(addDays(local(2026, 3, 1), -1).getDate()).toBe(28);
    expect(sameDay(local(2026, 3, 29, 0, 0), local(2026, 3, 29, 23, 59))).toBe(true);
  });
});

describe("formatWhen", () => {
  it("joins the day and the time, lower-casing the day word inside a sentence", () => {
    const now = local(2026, 6, 10, 15);
    const earlier = local(2026, 6, 10, 9, 5);
    expect(formatWhen(secs(earlier), now)).toBe(`Today at ${formatTime(earlier)}`);
    expect(formatWhenInline(secs(earlier), now)).toBe(`today at ${formatTime(earlier)}`);
    expect(formatWhenInline(secs(local(2026, 6, 11, 9)), now)).toMatch(/^tomorrow at /);
    const friday = local(2026, 6, 12, 9);
    expect(formatWhenInline(secs(friday), now)).toBe(`${weekday(friday)} at ${formatTime(friday)}`);
    expect(formatTime(earlier)).toMatch(/05/);
  });
});
