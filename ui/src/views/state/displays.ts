// The displays offered for going live: the main display alone when the list is empty or could
// not be read (the failure reaches the banner).
import { useEffect, useState } from "react";

import { api } from "../../api";
import type { DisplayInfo } from "../../api/types";
import { errorText, type LiveStore } from "./liveStore";

export const MAIN_DISPLAY: DisplayInfo = { id: null, name: "Main display", width: 0, height: 0 };

export function useDisplays(store: LiveStore): DisplayInfo[] | null {
  const [displays, setDisplays] = useState<DisplayInfo[] | null>(null);
  useEffect(() => {
    let gone = false;
    api.list_displays().then(
      (list) => !gone && setDisplays(list.length > 0 ? list : [MAIN_DISPLAY]),
      (e) => {
        if (gone) return;
        setDisplays([MAIN_DISPLAY]);
        store.setError(errorText(e));
      },
    );
    return () => {
      gone = true;
    };
  }, [store]);
  return displays;
}
