import { describe, expect, it } from "vitest";

import { initialOf, nameHue } from "./avatar";
import { cx } from "./cx";
import { bitrateText, linkLevel } from "./link";
import { drawPointer, pointerAlpha } from "./pointer";
import { sparklinePath } from "./sparkline";

describe("linkLevel", () => {
  it.each([
    [{ rtt_ms: 150, loss: 0, send_bps: 0, bitrate_bps: 2_000_000 }, 3],
    [{ rtt_ms: 50, loss: 0.03 }, 3],
    [{ rtt_ms: 401 }, 1],
    [{}, 4],
    [{ rtt_ms: 100, loss: 0.02, send_bps: 3_000_000, bitrate_bps: 2_000_000 }, 4],
    [{ rtt_ms: 201 }, 2],
    [{ loss: 0.11 }, 1],
    [{ loss: 0.051 }, 2],
    [{ send_bps: 1_900_000, bitrate_bps: 2_000_000 }, 1],
    [{ send_bps: 2_200_000, bitrate_bps: 2_000_000 }, 2],
    [{ send_bps: 2_900_000, bitrate_bps: 2_000_000 }, 3],
    [{ send_bps: 1_000, bitrate_bps: 0 }, 4],
  ])("%o is level %i", (sample, level) => {
    expect(linkLevel(sample)).toBe(level);
  });
});

describe("bitrateText", () => {
  it.each([
    [999_999, "1000 kb/s"],
    [1_000_000, "1.0 Mb/s"],
    [3_456_789, "3.5 Mb/s"],
    [0, "0 kb/s"],
    [1_499, "1 kb/s"],
    [null, "\u2013"],
    [undefined, "\u2013"],
  ])("%s bit/s reads %s", (bps, text) => {
    expect(bitrateText(bps)).toBe(text);
  });
});

describe("sparklinePath", () => {
  it("draws no line with fewer than two known values", () => {
    expect(sparklinePath([])).toBeNull();
    expect(sparklinePath([12])).toBeNull();
    expect(sparklinePath([null, null, null])).toBeNull();
    expect(sparklinePath([null, 5, null])).toBeNull();
  });

  it("draws all zeros flat along the bottom", () => {
    expect(sparklinePath([0, 0])).toBe("M118.0 31.0 L120.0 31.0");
  });

  it("aligns right, scales to 1.15 x the peak and breaks at gaps", () => {
    // Slots 55..59 of 60; top = 115, so 100 sits at y = 31 - 100 / 115 * 30 = 4.9.
    expect(sparklinePath([50, 100, null, 0, 50])).toBe("M111.9 18.0 L113.9 4.9 M118.0 31.0 L120.0 18.0");
  });

  it("keeps only the last 60 values", () => {
    const values = Array.from({ length: 70 }, (_, i) => (i < 10 ? 1000 : 10));
    const d = sparklinePath(values)!;
    expect(d.startsWith("M0.0 ")).toBe(true);
    expect(d.split(" L")).toHaveLength(60);
    expect(d).not.toContain(" 31.0 L");
  });
});

describe("initials avatar", () => {
  it.each([
    ["", "?"],
    ["   ", "?"],
    [" ada", "A"],
    ["émile", "É"],
  ])("%j shows %s", (name, initial) => {
    expect(initialOf(name)).toBe(initial);
  });

  it("takes its hue from the name as given, wrapping at 2^32", () => {
    expect(nameHue("ada")).toBe(294);
    expect(nameHue(" ada")).toBe(326);
    const long = "Maximilian Alexander Featherstonehaugh";
    let h = 0n;
    for (const ch of long) h = (h * 31n + BigInt(ch.codePointAt(0)!)) % 2n ** 32n;
    expect(nameHue(long)).toBe(Number(h % 360n));
  });
});

describe("pointerAlpha", () => {
  it.each([
    [0, 1],
    [3800, 1],
    [4400, 0.5],
    [5000, 0],
    [5001, null],
  ])("at %i ms is %s", (age, alpha) => {
    expect(pointerAlpha(age)).toBe(alpha);
  });
});

describe("drawPointer", () => {
  function fakeCanvas() {
    const rects: number[][] = [];
    const texts: [string, number, number][] = [];
    const ctx = {
      save() {},
      restore() {},
      beginPath() {},
      arc() {},
      fill() {},
      stroke() {},
      measureText: (t: string) => ({ width: t.length * 10 }),
      roundRect: (...a: number[]) => rects.push(a),
      fillText: (t: string, x: number, y: number) => texts.push([t, x, y]),
    } as unknown as CanvasRenderingContext2D;
    return { ctx, rects, texts };
  }

  it("puts the label right of the dot, or left when it would pass the canvas edge", () => {
    const right = fakeCanvas();
    drawPointer(right.ctx, 100, 50, "Ann", 1, 1, 500);
    expect(right.rects[0].slice(0, 4)).toEqual([111, 41, 42, 18]);
    expect(right.texts[0]).toEqual(["Ann", 117, 50]);

    const left = fakeCanvas();
    drawPointer(left.ctx, 480, 50, "Ann", 1, 1, 500);
    expect(left.rects[0][0]).toBe(480 - 11 - 42);

    const plain = fakeCanvas();
    drawPointer(plain.ctx, 480, 50, null);
    expect(plain.rects).toHaveLength(0);
  });
});

it("cx joins only the names that are set", () => {
  expect(cx("a", "", false, null, undefined, "b")).toBe("a b");
});
