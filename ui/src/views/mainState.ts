// The main window's state, one hook per concern: the live session it follows (a store that the
// live panel and the chat window keep as well), the devices, the account and side, the displays,
// the update, the scheduled list, and the tab shown. Views get only the part they show.
import { useCallback, useState } from "react";

import { api } from "../api";
import type { DisplayId } from "../api/types";
import { useAccount } from "./state/account";
import { useDevices } from "./state/devices";
import { useDisplays } from "./state/displays";
import { useLiveSession } from "./state/liveStore";
import { useSchedule } from "./state/schedule";
import { useUpdate } from "./state/update";

export type Tab = "stream" | "scheduled" | "sessions";

export interface GoLiveChoice {
  displays: DisplayId[];
  record: boolean;
  scheduled?: string | null;
}

export function useMainState() {
  const [tab, setTab] = useState<Tab>("stream");
  const { store, session } = useLiveSession();
  const devices = useDevices(store, session);
  const user = useAccount(store);
  const displays = useDisplays(store);
  const update = useUpdate();
  const schedule = useSchedule(user.account?.id ?? null, session.live !== null, tab === "scheduled");

  const { wanted } = devices;
  const goLive = useCallback(
    (choice: GoLiveChoice) =>
      store.goLive(
        () =>
          api.go_live({
            displays: choice.displays,
            record: choice.record,
            ...wanted(),
            scheduled: choice.scheduled ?? null,
          }),
        choice.record,
      ),
    [store, wanted],
  );

  return { tab, setTab, store, session, devices, user, displays, update, schedule, goLive };
}

export type MainState = ReturnType<typeof useMainState>;
