// Which displays are streamed, and their names in the order of the display list.
import type { DisplayId, DisplayInfo } from "../../api/types";

// The id under which a display is streamed, or undefined when it is not streamed.
export function streamedIdOf(d: DisplayInfo, streamed: readonly DisplayId[]): DisplayId | undefined {
  if (d.id !== null && streamed.includes(d.id)) return d.id;
  if (d.primary && streamed.includes(null)) return null;
  if (d.id === null && streamed.includes(null)) return null;
  return undefined;
}

export function sharingNames(displays: readonly DisplayInfo[], streamed: readonly DisplayId[]): string[] {
  return displays.filter((d) => streamedIdOf(d, streamed) !== undefined).map((d) => d.name);
}
