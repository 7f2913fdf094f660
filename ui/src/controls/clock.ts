// The wall clock, refreshed on a timer of the caller's choice while the caller is shown; and
// whether a moment has passed, told again when it passes.
import { useEffect, useState } from "react";

export function useClock(everyMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}

// Timers fire after at most about 24.8 days; a later moment is waited for in steps.
const LONGEST_WAIT_MS = 2_147_483_647;

// Whether the wall clock has reached `atMs` (milliseconds since the epoch; null: never), turning
// true when it does while the caller is shown.
export function usePassed(atMs: number | null): boolean {
  const [, setTick] = useState(0);
  const passed = atMs !== null && Date.now() >= atMs;
  useEffect(() => {
    if (atMs === null || passed) return;
    const timer = setTimeout(() => setTick((t) => t + 1), Math.min(atMs - Date.now(), LONGEST_WAIT_MS));
    return () => clearTimeout(timer);
  });
  return passed;
}
