// Going live in three steps: a session is prepared (or a scheduled one chosen), the invitation
// dialog shows it, and its main button copies the invitation and calls `go_live`. The choices
// (screens, replay, devices) are never reset, so they carry over to the next session.
import { useCallback, useState } from "react";

import { api } from "../../api";
import type { DisplayId, PreparedSession, ScheduledSession } from "../../api/types";
import { invitationText } from "../../frame/invite";
import { errorText, type LiveStore } from "./liveStore";

export const COPY_FAILED = "Couldn't copy the invitation.";

// What the invitation dialog shows: a fresh session, or the scheduled one picked from the menu.
export type Invitation = { kind: "new"; session: PreparedSession } | { kind: "booked"; session: ScheduledSession };

export interface GoLiveChoice {
  displays: DisplayId[];
  record: boolean;
  scheduled?: string | null;
}

export function useGoLive(store: LiveStore, selected: readonly DisplayId[], goLive: (choice: GoLiveChoice) => Promise<void>, showStream: () => void) {
  const [record, setRecord] = useState(true);
  const [invitation, setInvitation] = useState<Invitation | null>(null);
  const [preparing, setPreparing] = useState(false);

  const prepare = useCallback(() => {
    store.setError(null);
    setPreparing(true);
    api.prepare_live({ record }).then(
      (session) => {
        setPreparing(false);
        setInvitation({ kind: "new", session });
      },
      (e) => {
        setPreparing(false);
        store.setError(errorText(e));
      },
    );
  }, [store, record]);

  const startScheduled = useCallback(
    (session: ScheduledSession) => {
      store.setError(null);
      setInvitation({ kind: "booked", session });
    },
    [store],
  );

  const cancel = useCallback(() => {
    const was = invitation;
    setInvitation(null);
    if (was?.kind === "new") api.discard_prepared().catch((e) => store.setError(errorText(e)));
  }, [invitation, store]);

  const confirm = useCallback(() => {
    const was = invitation;
    if (!was) return;
    const { invite_url, password } = was.session;
    navigator.clipboard.writeText(invitationText(invite_url, password ?? null)).catch(() => store.setError(COPY_FAILED));
    const scheduled = was.kind === "booked" ? was.session.id : null;
    showStream();
    setInvitation(null);
    void goLive({ displays: [...selected], record, scheduled });
  }, [invitation, selected, record, goLive, store, showStream]);

  return { record, setRecord, invitation, preparing, prepare, startScheduled, cancel, confirm };
}

export type GoLive = ReturnType<typeof useGoLive>;
