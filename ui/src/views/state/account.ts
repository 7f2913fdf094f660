// The signed-in account and the service side: undefined until the first answer, null when signed
// out (a failing answer counts as signed out).
import { useCallback, useEffect, useState } from "react";

import { api } from "../../api";
import type { Account, Environment } from "../../api/types";
import { errorText, type LiveStore } from "./liveStore";

export function useAccount(store: LiveStore) {
  const [account, setAccount] = useState<Account | null | undefined>(undefined);
  const [environment, setEnvironment] = useState<Environment | null>(null);

  useEffect(() => {
    let gone = false;
    api.account().then(
      (a) => !gone && setAccount(a ?? null),
      () => !gone && setAccount(null),
    );
    api.environment().then(
      (e) => {
        if (gone) return;
        setEnvironment(e);
        // Whoever set the override has to learn it was not taken, in the window as well.
        if (e.note) store.setError(e.note);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [store]);

  const signOut = useCallback(() => {
    store.setError(null);
    api.sign_out().then(
      () => {
        setAccount(null);
        store.forgetLast();
      },
      (e) => store.setError(errorText(e)),
    );
  }, [store]);

  const switchSide = useCallback(() => {
    if (!environment) return;
    const target = environment.target === "production" ? "local" : "production";
    api.set_environment({ target }).then(
      (a) => {
        setAccount(a ?? null);
        api.environment().then(setEnvironment, () => {});
      },
      () => {},
    );
  }, [environment]);

  return { account, environment, setAccount, signOut, switchSide };
}
