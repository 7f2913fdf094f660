import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";

import { COMMANDS } from "./contract";

// The back end's command table as its own test holds it.
const TABLE = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/ui/commands.json"), "utf8"),
);

it("the command contract is the back end's table: names, argument keys and types in order, answers", () => {
  expect(JSON.stringify(COMMANDS)).toBe(JSON.stringify(TABLE));
});
