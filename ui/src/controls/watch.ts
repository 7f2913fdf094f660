// Display pictures and mirror pictures, kept fresh while a view needs them.
import { useEffect, useState } from "react";

import { api, on } from "../api";

// Pictures by display id: at once, then every 4 s and on focus while the page is visible.
export function usePreviews(): Record<string, string> {
  const [pictures, setPictures] = useState<Record<string, string>>({});
  useEffect(() => {
    let gone = false;
    const load = () => {
      api.display_previews().then(
        (list) => {
          if (gone) return;
          setPictures(Object.fromEntries(list.map((p) => [p.id, p.image])));
        },
        () => {},
      );
    };
    const visibleLoad = () => {
      if (document.visibilityState === "visible") load();
    };
    load();
    const timer = setInterval(visibleLoad, 4000);
    window.addEventListener("focus", visibleLoad);
    return () => {
      gone = true;
      clearInterval(timer);
      window.removeEventListener("focus", visibleLoad);
    };
  }, []);
  return pictures;
}

// Pictures of what went out, by screen ("" for the main display asked for without an id).
export function useMirror(active: boolean): Record<string, string> {
  const [pictures, setPictures] = useState<Record<string, string>>({});
  useEffect(() => {
    if (!active) return;
    let gone = false;
    let unlisten: (() => void) | null = null;
    api.set_mirror({ enabled: true }).catch(() => {});
    on("mirror", (m) => {
      if (gone) return;
      setPictures((old) => ({ ...old, [m.screen ?? ""]: m.image }));
    }).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    return () => {
      gone = true;
      unlisten?.();
      api.set_mirror({ enabled: false }).catch(() => {});
      setPictures({});
    };
  }, [active]);
  return active ? pictures : {};
}
