// The files shared into one session: the list, the uploads (one at a time, with progress) and
// files dropped on the window from the desktop.
import { useCallback, useEffect, useRef, useState } from "react";

import { api, on, type Unlisten } from "../../api";
import type { SharedFile } from "../../api/types";
import { onFileDrop } from "../../frame/bridge";
import { errorText } from "../state/liveStore";
import { uploadName } from "./chat";

export interface UploadEntry {
  id: string;
  path: string;
  name: string;
  sent: number;
  total: number;
  error?: string;
}

export function useSharedFiles(sessionId: string) {
  const [files, setFiles] = useState<SharedFile[] | null>(null);
  const [uploads, setUploads] = useState<UploadEntry[]>([]);
  const [dropping, setDropping] = useState(false);
  const queue = useRef<UploadEntry[]>([]);
  const busy = useRef(false);
  const gone = useRef(false);

  const patch = useCallback((id: string, change: Partial<UploadEntry>) => {
    queue.current = queue.current.map((e) => (e.id === id ? { ...e, ...change } : e));
    setUploads((list) => list.map((e) => (e.id === id ? { ...e, ...change } : e)));
  }, []);

  const run = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    for (;;) {
      const entry = queue.current.find((e) => e.error === undefined);
      if (!entry || gone.current) break;
      try {
        const file = await api.upload_file({ path: entry.path, upload: entry.id });
        if (gone.current) break;
        setFiles((list) => [...(list ?? []), file]);
        queue.current = queue.current.filter((e) => e.id !== entry.id);
        setUploads((list) => list.filter((e) => e.id !== entry.id));
      } catch (e) {
        if (gone.current) break;
        patch(entry.id, { error: errorText(e) });
      }
    }
    busy.current = false;
  }, [patch]);

  const add = useCallback(
    (paths: readonly string[]) => {
      if (paths.length === 0) return;
      const entries = paths.map((path) => ({ id: crypto.randomUUID(), path, name: uploadName(path), sent: 0, total: 0 }));
      queue.current = [...queue.current, ...entries];
      setUploads((list) => [...list, ...entries]);
      void run();
    },
    [run],
  );

  const choose = useCallback(() => {
    api.pick_files().then(
      (paths) => add(paths),
      () => {},
    );
  }, [add]);

  const forget = useCallback((id: string) => {
    queue.current = queue.current.filter((e) => e.id !== id);
    setUploads((list) => list.filter((e) => e.id !== id));
  }, []);

  const remove = useCallback((id: string) => {
    setFiles((list) => (list ?? []).filter((f) => f.id !== id));
    api.remove_file({ id }).catch(() => {});
  }, []);

  useEffect(() => {
    gone.current = false;
    const unlisten: Unlisten[] = [];
    const keep = (p: Promise<Unlisten>) => p.then((u) => (gone.current ? u() : unlisten.push(u)));
    api.session_files().then(
      (list) => !gone.current && setFiles(list),
      () => !gone.current && setFiles([]),
    );
    keep(on("file-progress", (p) => patch(p.upload, { sent: p.sent, total: p.total })));
    // Dropped files arrive with their paths through the window shell's own drop handling, which
    // is also what lets the back end accept exactly those paths for upload.
    keep(
      onFileDrop((d) => {
        setDropping(d.over);
        if (!d.over && d.paths && d.paths.length > 0) add(d.paths);
      }),
    );
    return () => {
      gone.current = true;
      unlisten.forEach((u) => u());
    };
  }, [sessionId, patch, add]);

  return { files, uploads, dropping, add, choose, forget, remove };
}

export type SharedFiles = ReturnType<typeof useSharedFiles>;
