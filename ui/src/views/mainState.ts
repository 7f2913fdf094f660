// The main window's state, one hook per concern: the live session it follows (a store that the
// live panel and the chat window keep as well), the devices, the account and side, the displays,
// the update, the scheduled list, the going-live flow and the tab shown. Views get only the part
// they show.
import { useCallback, useEffect, useState } from "react";

import { api } from "../api";
import { useAccount } from "./state/account";
import { useDevices } from "./state/devices";
import { useDisplays } from "./state/displays";
import { useGoLive, type GoLiveChoice } from "./state/goLive";
import { useLiveSession } from "./state/liveStore";
import { useSchedule } from "./state/schedule";
import { useUpdate } from "./state/update";

export type { GoLiveChoice };
export type Tab = "stream" | "scheduled" | "sessions";

export function useMainState() {
  const [tab, setTab] = useState<Tab>("stream");
  const { store, session } = useLiveSession();
  const devices = useDevices(store, session);
  const user = useAccount(store);
  const displays = useDisplays(store);
  const update = useUpdate(store.setError);
  const schedule = useSchedule(user.account?.id ?? null, session.live !== null, tab === "scheduled");

  // The first display is chosen when the list arrives and nothing is chosen yet.
  const first = displays?.[0];
  const noneChosen = session.selected.length === 0;
  useEffect(() => {
    if (first !== undefined && noneChosen) store.chooseFirst(first.id);
  }, [first, noneChosen, store]);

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
  const showStream = useCallback(() => setTab("stream"), []);
  const flow = useGoLive(store, session.selected, goLive, showStream);

  return { tab, setTab, store, session, devices, user, displays, update, schedule, goLive, flow };
}

export type MainState = ReturnType<typeof useMainState>;
