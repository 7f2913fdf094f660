import { describe, expect, it } from "vitest";

import type { StreamStats } from "../../api/types";
import { credentials, elapsedText, frameRate, healthLine, levelOf, lossText, troubleLine, troubleOf } from "./health";

const sample = (over: Partial<StreamStats> = {}): StreamStats => ({ session: "s", rtt_ms: 40, send_bps: 2e7, bitrate_bps: 3e6, loss: 0, fps: 60, ...over });

describe("health line", () => {
  it.each([
    [{ connected: false }, "Connecting\u2026", false],
    [{ connected: false, trouble: "Can't reach the relay: refused. Trying again in 2 s." }, "Can't reach the relay: refused. Trying again in 2 s.", false],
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

  it("says why the relay is out of reach and counts down to the next try", () => {
    const message = "Can't reach the relay: couldn't connect to http://127.0.0.1:8788/: Connection refused";
    const t = troubleOf({ state: "connecting", message, retry_in_ms: 4200 }, 10_000)!;
    expect(t).toEqual({ message, retryAt: 14_200 });
    expect(troubleLine(t, 10_000)).toBe(`${message}. Trying again in 5 s.`);
    expect(troubleLine(t, 13_500)).toBe(`${message}. Trying again in 1 s.`);
    expect(troubleLine(t, 14_200)).toBe(`${message}. Trying again now.`);
    // A plain "connecting" is the connection on its way; other states carry no trouble.
    expect(troubleOf({ state: "connecting" }, 0)).toBeNull();
    expect(troubleOf({ state: "error", message: "boom" }, 0)).toBeNull();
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
