// What a viewer of a live run reads back, for the redaction runs: decoded pictures read by the
// program's own recogniser (read-image), each visually distinct picture once, and every frame of
// the screen's "text.json".
import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { sleep } from "../kit/e2e.mjs";
import { longestRun } from "./secrets.mjs";
import { changedPixels, crop, decodeGroups, readPgm, writePgm } from "./viewer.mjs";

// Readers bound to a run: its home for the pictures they write, its environment for read-image.
export function readBack({ home, env, probeBin, readImageBin }) {
  // The text read-image finds in `area` of `picture`, kept as NAME.pgm in the home.
  async function read(picture, area, name) {
    const file = join(home, `${name}.pgm`);
    writePgm(file, crop(picture, area.x, area.y, area.width, area.height));
    const { stdout } = await promisify(execFile)(readImageBin, [file], { env, maxBuffer: 1 << 20 });
    return stdout;
  }

  // Every visually distinct decoded picture of the area, read once: [{part, text}].
  async function readAll(units, area, name) {
    const seen = [];
    for (const unit of units) {
      if (!unit.picture) continue;
      const picture = readPgm(unit.picture);
      const part = crop(picture, area.x, area.y, area.width, area.height);
      if (seen.some((r) => changedPixels(r.part, part) < 20)) continue;
      seen.push({ part, text: await read(picture, area, `${name}-${seen.length}`) });
    }
    return seen;
  }

  // The newest decoded picture of a recording, from its last group.
  async function newest(recording, name) {
    const groups = recording.snapshot().slice(-1);
    if (!groups.length) return null;
    const units = await decodeGroups(probeBin, groups, join(home, name));
    const last = units.filter((u) => u.picture).at(-1);
    return last ? readPgm(last.picture) : null;
  }

  return { read, readAll, newest };
}

// Follows a broadcast's "text.json": `frames` (the given array, when several broadcasts share one)
// holds every frame's text as it comes; `close` ends the subscription and keeps what came, in the
// home as text-frames.txt.
export function followText(broadcast, home, frames = []) {
  const track = broadcast.subscribe("text.json", 40);
  const collecting = (async () => {
    for (;;) {
      const group = await track.nextGroup().catch(() => undefined);
      if (!group) break;
      for (;;) {
        const bytes = await group.readFrame().catch(() => undefined);
        if (!bytes) break;
        frames.push(new TextDecoder().decode(bytes));
      }
    }
  })();
  return {
    frames,
    async close() {
      track.close();
      await Promise.race([collecting, sleep(3000)]);
      writeFileSync(join(home, "text-frames.txt"), frames.join("\n"));
    },
  };
}

// The longest run of each named secret ([what, secret]) readable in any of `texts`: [what, run].
export function longestRuns(named, texts) {
  return named.map(([what, secret]) => [what, Math.max(0, ...texts.map((t) => longestRun(t, secret)))]);
}
