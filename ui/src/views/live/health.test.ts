import { describe, expect, it } from "vitest";

import type { StreamStats } from "../../api/types";
import { credentials, elapsedText, frameRate, healthLine, levelOf, lossText } from "./health";

const sample = (over: Partial<StreamStats> = {}): StreamStats => ({ session: "s", rtt_ms: 40, send_bps: 2e7, bitrate_bps: 3e6, loss: 0, fps: 60, ...over });

describe("health line", () => {
  it.each([
    [{ connected: false }, "Connecting\u2026", false],
    [{ paused: true, latest: sample({ rtt_ms: 900 }) }, "Paused. Viewers see a still frame.", false],
    [{ latest: sample({ rtt_ms: 900, fps_limited: true }) }, "Poor connection. The picture may freeze.", true],
    [{ latest: sample({ rtt_ms: 250 }) }, "Slow connection.", true],
    [{ latest: sample({ fps_limited: true }) }, "Computer busy. Motion is less smooth.", true],
    [{ latest: sample({ watching: true }) }, "All good.", false],
    [{ latest: null, recording: true }, "Starting the replay\u2026", false],
    [{ latest: null }, "Waiting for people.", false],
  ])("%j", (over, text, attention) => {
    const line = healthLine({ connected: true, paused: false, recording: false, latest: null, ...over });
    expect([line.text, line.attention]).toEqual([text, attention]);
  });

  it("shows level 0 and no frame rate while not connected, and no frame rate while paused", () => {
    expect(levelOf(sample({ rtt_ms: 40 }), false)).toBe(0);
    expect(frameRate(sample(), false, false)).toBeNull();
    expect(frameRate(sample(), true, true)).toBeNull();
    expect(frameRate(sample({ fps: null }), true, false)).toBeNull();
    expect(frameRate(sample({ fps: 58 }), true, false)).toBe(58);
  });
});

describe("elapsed and figures", () => {
  it.each([
    [0, "00:00"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [36000, "10:00:00"],
    [-5, "00:00"],
  ])("%i s reads %s", (s, text) => {
    expect(elapsedText(1_000_000, 1_000_000 + s * 1000)).toBe(text);
  });

  it("writes loss with one decimal", () => {
    expect([lossText(0.004), lossText(null), lossText(undefined)]).toEqual(["0.4%", "\u2013", "\u2013"]);
  });
});

describe("credential protection shows what the stream reports", () => {
  it.each([
    [true, undefined, { available: true, checked: true, failing: false, note: "Beta: it can miss things." }],
    [true, "unavailable", { available: false, checked: false, failing: false, note: "Not available on this computer.", tip: "Not available on this computer" }],
    [
      true,
      "failing",
      { checked: true, failing: true, noteWarn: true, tip: "Can't read your screen. Changes are held back.", note: "Can't read your screen, so changes are held back. Turn this off to share as is." },
    ],
    [false, "failing", { checked: false, failing: false, noteWarn: false }],
  ] as const)("redact %s, status %s", (redact, status, want) => {
    expect(credentials(redact, status)).toMatchObject(want);
  });
});
