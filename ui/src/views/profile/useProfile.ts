// The signed-in person's profile, loaded for each account and loaded again on request.
import { useEffect, useRef, useState } from "react";

import { api } from "../../api";
import type { Profile } from "../../api/types";
import { errorText } from "../state/liveStore";

export interface LoadedProfile {
  profile: Profile | null;
  loadError: string | null;
  reload: () => void;
  setProfile: (p: Profile) => void;
}

export function useProfile(accountId: string): LoadedProfile {
  const [profile, setProfile] = useState<Profile | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  // Answers of an earlier load (another account, or a menu that went away) are dropped.
  const loadTurn = useRef(0);

  const reload = () => {
    const turn = ++loadTurn.current;
    setLoadError(null);
    api.profile().then(
      (p) => turn === loadTurn.current && setProfile(p),
      (e) => turn === loadTurn.current && setLoadError(errorText(e)),
    );
  };

  useEffect(() => {
    setProfile(null);
    reload();
    return () => {
      // A counter, not a node: the answer still on its way must see the latest turn moved on.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      loadTurn.current++;
    };
  }, [accountId]);

  return { profile, loadError, reload, setProfile };
}
