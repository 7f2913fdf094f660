import { afterAll, describe, expect, it } from "vitest";

import type { SessionMessage } from "../../api/types";
import { chatOrder, copyLabel } from "./PastSessionPage";
import {
  clockText,
  countText,
  dayChoices,
  dayKey,
  durationText,
  highlightParts,
  keptUntilText,
  offsetText,
  recordingWords,
  replayLink,
  screenLabel,
  sizeText,
} from "./words";

const savedTz = process.env.TZ;
process.env.TZ = "America/New_York";
afterAll(() => {
  process.env.TZ = savedTz;
});

describe("wording", () => {
  it.each([
    [59_400, "59 sec"],
    [59_500, "1 min"],
    [-5_000, "0 sec"],
    [90_000, "2 min"],
    [3_569_000, "59 min"],
    [3_570_000, "1 h"],
    [5_430_000, "1 h 31 min"],
  ])("durationText(%d ms) is %s", (ms, want) => {
    expect(durationText(ms)).toBe(want);
  });

  it.each([
    [742_000_000, "742 MB"],
    [400_000, "0 MB"],
    [999_600_000, "1000 MB"],
    [1_234_000_000, "1.2 GB"],
  ])("sizeText(%d) is %s", (bytes, want) => {
    expect(sizeText(bytes)).toBe(want);
  });

  it("offsets, clock positions, screen names and counts", () => {
    expect(offsetText(3725)).toBe("62:05");
    expect(offsetText(-3)).toBe("0:00");
    expect(clockText(3725.9)).toBe("1:02:05");
    expect(clockText(65.9)).toBe("1:05");
    expect(screenLabel("screen-2.hang")).toBe("Screen 2");
    expect(screenLabel("screen.hang")).toBe("Screen 1");
    expect(screenLabel("screen-x.hang")).toBe("Screen 1");
    expect(countText(1, "line", "lines")).toBe("1 line");
    expect(countText(0, "line", "lines")).toBe("0 lines");
  });

  it("replay states, the until sentence only for a detail", () => {
    expect(recordingWords({ recording: "ready" }).short).toBe("Replay ready");
    expect(recordingWords({ recording: "ready" }).long).toBe("Replay ready.");
    const at = new Date(2026, 5, 17, 12).getTime() / 1000;
    expect(recordingWords({ recording: "ready", media_expires_at: at }).long).toBe(`Replay ready. Available until ${keptUntilText(at)}.`);
    expect(keptUntilText(at)).not.toContain("2026");
    expect(recordingWords({ recording: "processing" })).toEqual({ short: "Preparing", long: "Preparing the replay\u2026", colour: "text-warn" });
    expect(recordingWords({ recording: "constructor" })).toEqual({ short: "No replay", long: "Not recorded.", colour: "text-muted" });
  });

  it("copies are labelled LIVE, REPLAY or both; the chat lists pinned messages first, oldest first", () => {
    expect([copyLabel({ quote: "", count: 1, live: true, replay: true }), copyLabel({ quote: "", count: 1, live: true, replay: false }), copyLabel({ quote: "", count: 1, live: false, replay: false })]).toEqual(["LIVE · REPLAY", "LIVE", "REPLAY"]);
    const m = (id: string, pinned: boolean, created_at: number) => ({ id, pinned, created_at }) as SessionMessage;
    expect(chatOrder([m("a", false, 5), m("b", true, 9), m("c", false, 1), m("d", true, 2)]).map((x) => x.id)).toEqual(["d", "b", "c", "a"]);
  });
});

describe("days", () => {
  it("keys local dates, and offers distinct days newest first", () => {
    // 01:30 UTC on 7 March is still 6 March in New York.
    const lateEvening = Date.UTC(2026, 2, 7, 1, 30) / 1000;
    expect(dayKey(lateEvening)).toBe("2026-03-06");
    const at = (d: number, h: number) => new Date(2026, 2, d, h).getTime() / 1000;
    const now = new Date(2026, 2, 10, 12);
    const choices = dayChoices([{ created_at: at(3, 9) }, { created_at: at(9, 14) }, { created_at: at(3, 18) }, { created_at: at(10, 8) }], now);
    expect(choices.map((c) => c.value)).toEqual(["2026-03-10", "2026-03-09", "2026-03-03"]);
    expect(choices.slice(0, 2).map((c) => c.label)).toEqual(["Today", "Yesterday"]);
  });
});

describe("search hits", () => {
  const marked = (text: string, q: string) =>
    highlightParts(text, q)
      .map((p) => (p.marked ? `[${p.text}]` : p.text))
      .join("");

  it("marks every match in the text's own letters, white space runs of the query counted as one", () => {
    expect(marked("NET TOTAL: 12", "Net  total")).toBe("[NET TOTAL]: 12");
    expect(marked("NET  TOTAL: 12", "Net  total")).toBe("NET  TOTAL: 12");
    expect(marked("aaaa", "aa")).toBe("[aa][aa]");
    expect(marked("Token token", "TOKEN")).toBe("[Token] [token]");
    expect(marked("<b>x</b>", "")).toBe("<b>x</b>");
  });

  it("builds the replay link at the hit's second and screen, keeping other parameters and the fragment", () => {
    const line = { t: 3725.9, recording: "rec_1", broadcast: "screen.hang" };
    expect(replayLink("https://vellora.live/s/abc", line)).toBe("https://vellora.live/s/abc?t=3725&screen=rec_1");
    expect(replayLink("https://vellora.live/s/abc?x=1&t=9#p=pw", { ...line, recording: "" })).toBe(
      "https://vellora.live/s/abc?x=1&t=3725&screen=screen.hang#p=pw",
    );
    expect(replayLink("https://vellora.live/s/abc", { ...line, t: -4 })).toContain("t=0");
  });
});
