// The update the service offers, if any, and the progress of its download.
import { useCallback, useEffect, useState } from "react";

import { api, on, type Unlisten } from "../../api";
import type { UpdateOffer, UpdateProgress } from "../../api/types";

// A fraction from 0 to 1, or null while the download's size is unknown.
export function progressFraction(p: UpdateProgress | null): number | null {
  if (!p || p.total == null || p.total === 0) return null;
  return Math.min(1, p.downloaded / p.total);
}

export function useUpdate(onError: (text: string) => void) {
  const [update, setUpdate] = useState<UpdateOffer | null>(null);
  const [updateProgress, setUpdateProgress] = useState<UpdateProgress | null>(null);
  const [updating, setUpdating] = useState(false);
  useEffect(() => {
    let gone = false;
    let unlisten: Unlisten | null = null;
    api.check_update().then(
      (u) => !gone && setUpdate(u ?? null),
      () => {},
    );
    on("update-progress", setUpdateProgress).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const install = useCallback(() => {
    setUpdating(true);
    setUpdateProgress({ downloaded: 0, total: 1 });
    api.install_update().catch((e) => {
      setUpdating(false);
      onError(e instanceof Error ? e.message : String(e));
    });
  }, [onError]);

  const dismiss = useCallback(() => setUpdate(null), []);

  return { update, progress: updating ? progressFraction(updateProgress) : null, updating, install, dismiss };
}
