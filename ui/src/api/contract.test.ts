import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";

import { COMMANDS, EVENTS } from "./contract";

// The back end's tables as its own test holds them.
const table = (name: string) =>
  JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/ui", name), "utf8"));

it("the command contract is the back end's table: names, argument keys and types in order, answers", () => {
  expect(JSON.stringify(COMMANDS)).toBe(JSON.stringify(table("commands.json")));
});

it("the events are the back end's, with the same payload records", () => {
  expect(EVENTS).toEqual(table("events.json"));
});
