// The scheduled sessions of the signed-in account: loaded on sign-in, on every change of the live
// state and on every focus of the window, whatever tab is shown (the go-live menu and the
// Scheduled tab's badge read the list too), and every 15 s while the Scheduled tab is shown and
// the window is visible. No ordering guard: the answer that arrives last wins.
import { useCallback, useEffect, useState } from "react";

import { api } from "../../api";
import type { ScheduledSession } from "../../api/types";
import { errorText } from "./liveStore";

export const SCHEDULED_EVERY_MS = 15_000;

// Soonest first, whatever order the service keeps (it lists a session booked just now last);
// sessions at the same time keep the service's order.
export function byTime(list: readonly ScheduledSession[]): ScheduledSession[] {
  return [...list].sort((a, b) => a.scheduled_for - b.scheduled_for);
}

export function useSchedule(accountId: string | null, isLive: boolean, tabShown: boolean) {
  const [scheduled, setScheduled] = useState<ScheduledSession[] | null>(null);
  const [scheduledError, setScheduledError] = useState<string | null>(null);

  // Resolves when the load has finished; it never fails (a failure only sets the error).
  const loadScheduled = useCallback((): Promise<void> => {
    return api.scheduled_sessions().then(
      (list) => {
        setScheduled(byTime(list));
        setScheduledError(null);
      },
      (e) => setScheduledError(errorText(e)),
    );
  }, []);

  useEffect(() => {
    if (accountId === null) return;
    loadScheduled();
  }, [accountId, isLive, loadScheduled]);

  useEffect(() => {
    if (accountId === null) return;
    const onFocus = () => void loadScheduled();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [accountId, loadScheduled]);

  // Polling costs a request every 15 s, so it runs only while somebody looks at the list.
  useEffect(() => {
    if (accountId === null || !tabShown) return;
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") loadScheduled();
    }, SCHEDULED_EVERY_MS);
    return () => clearInterval(timer);
  }, [accountId, tabShown, loadScheduled]);

  // People asking to join, over all the sessions.
  const asking = (scheduled ?? []).reduce((n, s) => n + (s.requests?.length ?? 0), 0);

  return { scheduled, scheduledError, loadScheduled, asking };
}
