// A one-shot action: busy from its start until its promise settles. A second start while busy is
// dropped at once, before the page has drawn the disabled button, so a double click sends one call.
import { useCallback, useRef, useState } from "react";

export function useOneShot(): [boolean, (work: () => Promise<unknown>) => void] {
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const run = useCallback((work: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    work().finally(() => {
      running.current = false;
      setBusy(false);
    });
  }, []);
  return [busy, run];
}
