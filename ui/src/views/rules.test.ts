import { describe, expect, it } from "vitest";

import { listOrError, resolvedChoice, shownDevice, usable } from "./devices";
import { checkNewAddress } from "./email";
import { middleSquare } from "./photo";
import { codeDigits, nameFromEmail } from "./signin";

describe("nameFromEmail", () => {
  it.each([
    ["sales-team.north@example.com", "Sales Team North"],
    ["ada_lee@x.io", "Ada Lee"],
    ["no-at-sign", "No At Sign"],
    ["..__--@x.io", ""],
    ["jo..ann@x.io", "Jo Ann"],
    ["élodie@x.fr", "Élodie"],
    ["a@b@c", "A"],
  ])("%s gives %j", (email, name) => {
    expect(nameFromEmail(email)).toBe(name);
  });
});

it("codeDigits keeps at most six digits", () => {
  expect(codeDigits("12a3 4-5678")).toBe("123456");
  expect(codeDigits("abc")).toBe("");
});

describe("device rules", () => {
  const list = {
    devices: [
      { id: "a", name: "A" },
      { id: "b", name: "B", default: true },
    ],
  };
  it.each([
    [null, null, null, true, null],
    [null, "a", "a", true, null],
    [list, "a", "a", true, "A"],
    [list, "gone", null, true, "B"],
    [list, null, null, true, "B"],
    [{ devices: [{ id: "x", name: "X" }] }, null, null, true, "X"],
    [{ devices: [] }, "a", null, false, null],
  ])("list %j with choice %j resolves to %j", (found, choice, resolved, isUsable, shown) => {
    expect(resolvedChoice(found, choice)).toBe(resolved);
    expect(usable(found)).toBe(isUsable);
    expect(shownDevice(found, choice)?.name ?? null).toBe(shown);
  });

  it("turns a failed listing into an empty list with the failure's text", async () => {
    expect(await listOrError(Promise.reject("no sound server"))).toEqual({ devices: [], error: "no sound server" });
  });
});

describe("checkNewAddress", () => {
  it.each([
    ["  New@Example.COM ", "kim@example.com", { address: "new@example.com" }],
    ["KIM@example.com ", "kim@example.com", { error: "That's the address you already have." }],
    ["kim@example", "kim@example.com", { error: "That doesn't look like an email address." }],
    ["k m@example.com", "kim@example.com", { error: "That doesn't look like an email address." }],
    ["a@@b.c", "kim@example.com", { error: "That doesn't look like an email address." }],
    ["", "kim@example.com", { error: "That doesn't look like an email address." }],
  ])("%j", (typed, current, result) => {
    expect(checkNewAddress(typed, current)).toEqual(result);
  });
});

it("keeps the middle square of a picture", () => {
  expect(middleSquare(1600, 900)).toEqual({ left: 350, top: 0, side: 900 });
  expect(middleSquare(300, 500)).toEqual({ left: 0, top: 100, side: 300 });
});
