// The update the service offers, if any, and the progress of its download.
import { useEffect, useState } from "react";

import { api, on, type Unlisten } from "../../api";
import type { UpdateOffer, UpdateProgress } from "../../api/types";

export function useUpdate() {
  const [update, setUpdate] = useState<UpdateOffer | null>(null);
  const [updateProgress, setUpdateProgress] = useState<UpdateProgress | null>(null);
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
  return { update, updateProgress };
}
