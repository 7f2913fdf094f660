// The scheduled sessions of the signed-in account: loaded on sign-in and on every change of the
// live state; while its tab shows the list also when the tab is shown, on focus and every 15 s
// while the window is visible. No ordering guard: the answer that arrives last wins.
import { useCallback, useEffect, useState } from "react";

import { api } from "../../api";
import type { ScheduledSession } from "../../api/types";
import { errorText } from "./liveStore";

export const SCHEDULED_EVERY_MS = 15_000;

export function useSchedule(accountId: string | null, isLive: boolean, tabShown: boolean) {
  const [scheduled, setScheduled] = useState<ScheduledSession[] | null>(null);
  const [scheduledError, setScheduledError] = useState<string | null>(null);

  // Resolves when the load has finished; it never fails (a failure only sets the error).
  const loadScheduled = useCallback((): Promise<void> => {
    return api.scheduled_sessions().then(
      (list) => {
        setScheduled(list);
        setScheduledError(null);
      },
      (e) => setScheduledError(errorText(e)),
    );
  }, []);

  useEffect(() => {
    if (accountId === null) return;
    loadScheduled();
  }, [accountId, isLive, loadScheduled]);

  // Refreshed only while the Scheduled tab shows the list: when it is shown, on every focus of the
  // window and on a timer, so that a window merely regaining focus elsewhere asks nothing.
  useEffect(() => {
    if (accountId === null || !tabShown) return;
    loadScheduled();
    const onFocus = () => void loadScheduled();
    window.addEventListener("focus", onFocus);
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") loadScheduled();
    }, SCHEDULED_EVERY_MS);
    return () => {
      window.removeEventListener("focus", onFocus);
      clearInterval(timer);
    };
  }, [accountId, tabShown, loadScheduled]);

  // People asking to join, over all the sessions.
  const asking = (scheduled ?? []).reduce((n, s) => n + (s.requests?.length ?? 0), 0);

  return { scheduled, scheduledError, loadScheduled, asking };
}
