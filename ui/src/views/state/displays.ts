// The displays offered for going live: the main display alone when the list is empty or could
// not be read (the failure reaches the banner). Monitors come and go while the program runs (a
// screen plugged in, split or resized) and the display server does not always say so, so the
// list is read again every few seconds while the window is seen, and on every focus.
import { useEffect, useState } from "react";

import { api } from "../../api";
import type { DisplayId, DisplayInfo } from "../../api/types";
import { errorText, type LiveStore } from "./liveStore";

export const MAIN_DISPLAY: DisplayInfo = { id: null, name: "Main display", width: 0, height: 0 };

export const DISPLAYS_EVERY_MS = 2000;

const sameDisplays = (a: readonly DisplayInfo[], b: readonly DisplayInfo[]) =>
  a.length === b.length &&
  a.every((d, i) => d.id === b[i].id && d.name === b[i].name && d.width === b[i].width && d.height === b[i].height && (d.primary ?? false) === (b[i].primary ?? false));

// The choice that still stands on a new list: the chosen displays that are still there, else
// the list's first display (as when the list first arrived).
export function keptChoice(selected: readonly DisplayId[], list: readonly DisplayInfo[]): DisplayId[] {
  const ids = new Set(list.map((d) => d.id));
  const kept = selected.filter((id) => ids.has(id));
  return kept.length > 0 ? kept : list.length > 0 ? [list[0].id] : [];
}

export function useDisplays(store: LiveStore): DisplayInfo[] | null {
  const [displays, setDisplays] = useState<DisplayInfo[] | null>(null);
  useEffect(() => {
    let gone = false;
    let asking = false;
    let failed = false;
    const arrive = (list: DisplayInfo[]) => {
      setDisplays((old) => (old !== null && sameDisplays(old, list) ? old : list));
      // While live the choice is what streams, which the back end answers; before, a display
      // that went away is no longer offered, nor chosen.
      const { live, selected } = store.get();
      if (live === null && selected.length > 0) {
        const kept = keptChoice(selected, list);
        if (kept.length !== selected.length || kept.some((id, i) => id !== selected[i])) store.setSelected(kept);
      }
    };
    const load = () => {
      if (asking) return;
      asking = true;
      api.list_displays().then(
        (list) => {
          asking = false;
          failed = false;
          if (!gone) arrive(list.length > 0 ? list : [MAIN_DISPLAY]);
        },
        (e) => {
          asking = false;
          if (gone) return;
          arrive([MAIN_DISPLAY]);
          // Said once, not at every try.
          if (!failed) store.setError(errorText(e));
          failed = true;
        },
      );
    };
    const seenLoad = () => {
      if (document.visibilityState === "visible") load();
    };
    load();
    const timer = setInterval(seenLoad, DISPLAYS_EVERY_MS);
    window.addEventListener("focus", seenLoad);
    document.addEventListener("visibilitychange", seenLoad);
    return () => {
      gone = true;
      clearInterval(timer);
      window.removeEventListener("focus", seenLoad);
      document.removeEventListener("visibilitychange", seenLoad);
    };
  }, [store]);
  return displays;
}
