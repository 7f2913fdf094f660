// Media queries followed as the window is resized.
import { useCallback, useSyncExternalStore } from "react";

export function useMedia(query: string): boolean {
  const subscribe = useCallback(
    (changed: () => void) => {
      if (typeof window.matchMedia !== "function") return () => {};
      const list = window.matchMedia(query);
      list.addEventListener("change", changed);
      return () => list.removeEventListener("change", changed);
    },
    [query],
  );
  return useSyncExternalStore(subscribe, () => typeof window.matchMedia === "function" && window.matchMedia(query).matches);
}

// The two-column layouts of the Scheduled and Sessions tabs, from a window 1100 px wide.
export const WIDE = "(min-width: 1100px)";

export function useIsWide(): boolean {
  return useMedia(WIDE);
}
