import { describe, expect, it } from "vitest";

import type { RoomPerson } from "../../room/types";
import { ageText, initials, listPeople, passes, RecentSpeakers, visibleRows, voiceState } from "./audience";

const p = (id: string, over: Partial<RoomPerson> = {}): RoomPerson => ({
  id,
  name: id,
  host: false,
  joinedAt: 0,
  level: 4,
  mic: false,
  muted: false,
  silent: false,
  allowed: false,
  hand: null,
  ...over,
});

describe("audience list", () => {
  const none = new Set<string>();

  it("orders speakers, hands by time, open mics, allowed, silent and muted last", () => {
    const people = [
      p("Muted", { muted: true, mic: true }),
      p("Quiet"),
      p("Allowed", { allowed: true }),
      p("Mic", { mic: true }),
      p("Late hand", { hand: 20 }),
      p("Early hand", { hand: 10 }),
      p("Speaker"),
    ];
    expect(listPeople(people, "all", "", "activity", new Set(["Speaker"])).map((x) => x.name)).toEqual([
      "Speaker",
      "Early hand",
      "Late hand",
      "Mic",
      "Allowed",
      "Quiet",
      "Muted",
    ]);
  });

  it("puts the weakest first and unknown levels last; searches trimmed and without case", () => {
    const people = [p("Zed", { level: null }), p("Bo", { level: 3 }), p("Al", { level: 0 }), p("Joanne"), p("ANNA")];
    expect(listPeople(people, "all", "", "connection", none).map((x) => x.name)).toEqual(["Al", "Bo", "ANNA", "Joanne", "Zed"]);
    expect(listPeople(people, "all", "  ann ", "name", none).map((x) => x.name)).toEqual(["ANNA", "Joanne"]);
  });

  it("counts weak connections at levels 0 to 2 only", () => {
    const levels = [0, 1, 2, 3, null] as const;
    expect(levels.map((level) => passes("weak", p("x", { level }), none))).toEqual([true, true, true, false, false]);
    expect(passes("mic", p("x", { mic: true, muted: true }), none)).toBe(false);
  });
});

describe("texts of a person", () => {
  it.each([
    ["  ada   lovelace byron ", "AL"],
    ["", "?"],
    ["élodie", "É"],
  ])("initials of %j", (name, want) => expect(initials(name)).toBe(want));

  it.each([
    [{ muted: true, silent: true }, "muted by you: voice and messages"],
    [{ muted: true }, "voice muted by you"],
    [{ silent: true }, "messages muted by you"],
    [{ mic: true }, "mic on"],
    [{}, "mic off"],
  ])("voice state %j", (over, want) => expect(voiceState(p("x", over))).toBe(want));

  it.each([
    [4, "now"],
    [59, "59s"],
    [60, "1m"],
    [3600, "1h 0m"],
    [7380, "2h 3m"],
  ])("%i s ago reads %s", (s, want) => expect(ageText(0, s * 1000)).toBe(want));
});

describe("virtual rows and speakers", () => {
  it("builds a screenful and six rows either side", () => {
    expect(visibleRows(1000, 0, 480)).toEqual([0, 16]);
    expect(visibleRows(1000, 5200, 480)).toEqual([94, 116]);
    expect(visibleRows(10, 0, 480)).toEqual([0, 10]);
  });

  it("keeps a speaker for 3 s after the last sample that named them", () => {
    const r = new RecentSpeakers();
    r.stamp(["a"], 0);
    r.stamp(["b"], 1000);
    expect([...r.current(2999)]).toEqual(["a", "b"]);
    expect([...r.current(3000)]).toEqual(["b"]);
  });
});
