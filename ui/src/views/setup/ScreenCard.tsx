// One display to choose for streaming, with its live preview picture.
import type { DisplayInfo } from "../../api/types";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { CheckIcon } from "../../controls/icons";
import { PreviewPlaceholder } from "../../controls/PreviewPlaceholder";

export function aspectOf(d: Pick<DisplayInfo, "width" | "height">): string {
  return d.width > 0 && d.height > 0 ? `${d.width} / ${d.height}` : "16 / 9";
}

export function ScreenCard({ display, selected, picture, onToggle }: { display: DisplayInfo; selected: boolean; picture?: string; onToggle: () => void }) {
  // The main display asked for without an id never shows a picture.
  const shown = display.id !== null ? picture : undefined;
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={selected}
      onClick={onToggle}
      className={cx(
        "flex w-full flex-col overflow-hidden rounded-lg border-2 bg-panel text-left transition",
        selected ? "border-accent shadow-md" : "border-line hover:border-muted",
        FOCUS_RING,
      )}
    >
      <span className="relative block w-full overflow-hidden bg-raise" style={{ aspectRatio: aspectOf(display) }}>
        {shown ? <img src={shown} alt="" className="absolute inset-0 h-full w-full object-cover" /> : <PreviewPlaceholder />}
        <span
          className={cx(
            "absolute top-2 left-2 inline-flex h-6 w-6 items-center justify-center rounded-full",
            selected ? "bg-mark text-on-mark" : "bg-black/40 ring-2 ring-white",
          )}
        >
          {selected && <CheckIcon size={14} />}
        </span>
      </span>
      <span className="flex min-w-0 items-baseline gap-2 px-3 py-2">
        <span title={display.name} className="min-w-0 truncate font-medium">
          {display.name}
        </span>
        {display.primary && <span className="shrink-0 text-sm text-muted">main screen</span>}
      </span>
    </button>
  );
}
