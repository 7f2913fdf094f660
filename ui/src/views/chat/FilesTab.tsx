// The files tab: the drop zone and chooser, the uploads and the shared files.
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { UploadIcon } from "../../controls/icons";
import { fileSizeText } from "./chat";
import { FileIcon, FileLines } from "./FileIcon";
import type { SharedFiles, UploadEntry } from "./sharedFiles";

function UploadRow({ entry, onForget }: { entry: UploadEntry; onForget: () => void }) {
  const failed = entry.error !== undefined;
  const fraction = entry.total > 0 ? Math.min(1, entry.sent / entry.total) : 0;
  return (
    <li className="rounded-lg bg-ink p-2">
      <div className="flex items-center gap-2">
        <FileIcon name={entry.name} />
        <div className="min-w-0 flex-1">
          <p title={entry.name} className="truncate text-sm font-semibold">
            {entry.name}
          </p>
          <p className={cx("text-[11px]", failed ? "text-live" : "text-muted")}>
            {failed ? entry.error : entry.total > 0 ? `${fileSizeText(entry.sent)} of ${fileSizeText(entry.total)}` : "Starting…"}
          </p>
        </div>
        {failed && (
          <button type="button" onClick={onForget} className={cx("text-[11px] text-muted hover:text-fg", FOCUS_RING)}>
            Dismiss
          </button>
        )}
      </div>
      {!failed && (
        <div className="mt-1.5 h-1 overflow-hidden rounded-full bg-track">
          <div className="h-full bg-mark transition-[width]" style={{ width: `${fraction * 100}%` }} />
        </div>
      )}
    </li>
  );
}

export function FilesTab({ shared }: { shared: SharedFiles }) {
  const files = shared.files ?? [];
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-2.5">
      <button
        type="button"
        onClick={shared.choose}
        className={cx("flex w-full flex-col items-center gap-1 rounded-lg border-[1.5px] border-dashed border-line p-4 text-center hover:border-accent hover:bg-ink", FOCUS_RING)}
      >
        <UploadIcon />
        <span className="text-sm font-semibold">Drop files here, or choose them</span>
        <span className="text-xs text-muted">
          Slides, a PDF, the sample project. Everyone watching can download them right away, and they stay on the same link with the replay.
        </span>
      </button>
      <ol className="flex flex-col gap-2">
        {shared.uploads.map((u) => (
          <UploadRow key={u.id} entry={u} onForget={() => shared.forget(u.id)} />
        ))}
        {[...files].reverse().map((f) => (
          <li key={f.id} className="group flex items-center gap-2 rounded-lg bg-ink p-2">
            <FileIcon name={f.name} />
            <FileLines file={f} />
            <button
              type="button"
              title="Take this file back"
              onClick={() => shared.remove(f.id)}
              className={cx("text-[11px] text-muted opacity-0 group-hover:opacity-100 hover:text-live focus:opacity-100", FOCUS_RING)}
            >
              Remove
            </button>
          </li>
        ))}
      </ol>
      {shared.files === null && <p className="text-xs text-muted">Loading files…</p>}
    </div>
  );
}
