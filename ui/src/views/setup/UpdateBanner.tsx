// The offer to update, with the download's progress while it runs.
import type { UpdateOffer } from "../../api/types";
import { Button } from "../../controls/Button";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { CrossIcon } from "../../controls/icons";

export function updateNote(update: UpdateOffer, updating: boolean): string {
  if (updating) return "Updating. Vellora will restart.";
  const notes = update.notes?.trim();
  return notes ? notes : "Vellora restarts to update.";
}

interface Props {
  update: UpdateOffer;
  updating: boolean;
  progress: number | null;
  onUpdate: () => void;
  onDismiss: () => void;
}

export function UpdateBanner({ update, updating, progress, onUpdate, onDismiss }: Props) {
  return (
    <section className="flex flex-wrap items-center gap-3 rounded-lg border border-accent bg-accent-soft p-4">
      <span className="h-2.5 w-2.5 shrink-0 rounded-full bg-accent" />
      <div className="min-w-0 flex-1">
        <p className="font-bold">Vellora {update.version} is ready</p>
        <p className="text-sm">{updateNote(update, updating)}</p>
        {updating && (
          <div className="mt-2 h-1 overflow-hidden rounded-full bg-panel" role="progressbar">
            {progress === null ? (
              <div className="h-full w-1/3 animate-pulse bg-accent" />
            ) : (
              <div className="h-full bg-accent transition-[width]" style={{ width: `${Math.round(progress * 100)}%` }} />
            )}
          </div>
        )}
      </div>
      <Button size="sm" disabled={updating} onClick={onUpdate}>
        {updating ? "Updating\u2026" : "Update now"}
      </Button>
      {!updating && (
        <button type="button" aria-label="Not now" title="Not now" onClick={onDismiss} className={cx("rounded-full p-1.5 hover:bg-panel", FOCUS_RING)}>
          <CrossIcon />
        </button>
      )}
    </section>
  );
}
