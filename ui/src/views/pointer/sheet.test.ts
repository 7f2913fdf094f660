import { describe, expect, it } from "vitest";

import { reactionPlace, Sheet } from "./sheet";

const pointer = (id: string, broadcast: string, x: number | null = 0.5) => ({ type: "pointer" as const, id, name: id, broadcast, x, y: x });

describe("pointer sheet", () => {
  it("shows pointers of its own screen or of any screen, and clears them when pointing stops", () => {
    const sheet = new Sheet("screen-1.hang");
    sheet.handle(pointer("a", "screen-1.hang"), 0);
    sheet.handle(pointer("b", ""), 0);
    sheet.handle(pointer("c", "screen-2.hang"), 0);
    expect([...sheet.pointers.keys()]).toEqual(["a", "b"]);
    sheet.handle(pointer("a", "", null), 1);
    expect([...sheet.pointers.keys()]).toEqual(["b"]);
    sheet.handle({ type: "reaction", id: "r", name: "R", emoji: "🎉" }, 1);
    sheet.handle({ type: "policy", stage: false, blocked: [], allowed: [] }, 2);
    expect(sheet.pointers.size).toBe(0);
    expect(sheet.reactions.length).toBe(1);
  });

  it("keeps the 16 newest reactions", () => {
    const sheet = new Sheet("", () => 0.5);
    for (let i = 0; i < 17; i++) sheet.handle({ type: "reaction", id: `${i}`, name: `n${i}`, emoji: "👍" }, i);
    expect(sheet.reactions.length).toBe(16);
    expect(sheet.reactions[0].name).toBe("n1");
  });

  it("grows in over 320 ms, fades from 2240 ms and has risen 87.5 % of its rise half-way", () => {
    const r = { emoji: "👍", name: "", from: 0.5, drift: 0, at: 0 };
    const H = 1000;
    const rise = (age: number) => (H - 40 - reactionPlace(r, age, 1000, H, 1).y) / (H * 0.88);
    expect(reactionPlace(r, 0, 1000, H, 1)).toMatchObject({ alpha: 0, size: 0.4 });
    expect(reactionPlace(r, 320, 1000, H, 1)).toMatchObject({ alpha: 1, size: 1 });
    expect(reactionPlace(r, 2240, 1000, H, 1).alpha).toBeCloseTo(1);
    expect(reactionPlace(r, 2720, 1000, H, 1).alpha).toBeCloseTo(0.5);
    expect(rise(1600)).toBeCloseTo(0.875);
  });
});
