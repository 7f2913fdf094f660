// Closing what floats over the page: a menu or a popup goes away on Escape and on a press
// anywhere outside it, a dialog on Escape alone.
import { useEffect, useRef, type RefObject } from "react";

export type Dismissal = "escape" | "press";

// While `open`, a press outside every element of `inside` or the Escape key calls `dismiss` with
// the way it was dismissed (a popup may give the focus back to its button after Escape only).
export function useDismiss(open: boolean, inside: readonly RefObject<Element | null>[], dismiss: (way: Dismissal) => void): void {
  useEscape(open, () => dismiss("escape"));
  useOutsidePress(open, inside, () => dismiss("press"));
}

// While `active`, the Escape key calls `onEscape`: for a dialog, whose backdrop keeps presses in.
export function useEscape(active: boolean, onEscape: () => void): void {
  const latest = useLatest(onEscape);
  useEffect(() => {
    if (!active) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") latest.current();
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [active, latest]);
}

function useOutsidePress(active: boolean, inside: readonly RefObject<Element | null>[], onPress: () => void): void {
  const latest = useLatest({ inside, onPress });
  useEffect(() => {
    if (!active) return;
    const press = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!latest.current.inside.some((r) => r.current?.contains(target))) latest.current.onPress();
    };
    document.addEventListener("pointerdown", press);
    return () => document.removeEventListener("pointerdown", press);
  }, [active, latest]);
}

// The listeners stay put while open and call what the latest render passed, so callers may hand
// over fresh callbacks and ref lists on every render.
function useLatest<T>(value: T): RefObject<T> {
  const latest = useRef(value);
  useEffect(() => {
    latest.current = value;
  });
  return latest;
}
