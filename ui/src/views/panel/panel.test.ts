import { describe, expect, it } from "vitest";

import type { LiveInfo } from "../../api/types";
import { NOTHING, withSample } from "./follow";
import { coverNote, handsTip, talkingTip } from "./LivePanel";

describe("live panel words", () => {
  it("names the first three hands and counts the rest", () => {
    const hands = ["Ann", "Bo", "Cy", "Di"].map((name) => ({ name }));
    expect(handsTip(hands)).toBe("Hands up: Ann, Bo, Cy and 1 more");
    expect(handsTip(hands.slice(0, 2))).toBe("Hands up: Ann, Bo");
    expect([talkingTip(1), talkingTip(2)]).toEqual(["A viewer is talking", "2 viewers are talking"]);
  });

  it("says when credentials are not being covered", () => {
    expect(coverNote(true, "failing")?.word).toBe("HELD BACK");
    expect(coverNote(true, "unavailable")?.word).toBe("NO COVER");
    expect(coverNote(false, "unavailable")).toBeNull();
    expect(coverNote(true, "on")).toBeNull();
  });

  it("takes the switches, the talking count and the frame rate from a sample", () => {
    const info = { id: "s", mic: true, camera: false, paused: false, redact: false } as LiveInfo;
    const f = withSample({ ...NOTHING, info }, { session: "s", mic: false, paused: true, fps: null, redaction: "failing" });
    expect(f.info).toMatchObject({ mic: false, camera: false, paused: true, redact: true });
    expect([f.talking, f.fps, f.redaction]).toEqual([0, null, "failing"]);
    expect(withSample(f, { session: "s", fps: 24, fps_limited: true, talking: 2 })).toMatchObject({ fps: { fps: 24, limited: true }, talking: 2 });
  });
});
