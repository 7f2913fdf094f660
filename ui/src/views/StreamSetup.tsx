// The Stream tab before going live: the update offer, the summary of the last session, one card
// per display, and the bar with the devices, the Replay switch and the go-live button.
import type { DisplayInfo, ScheduledSession } from "../api/types";
import { cx } from "../controls/cx";
import { FOCUS_RING } from "../controls/focus";
import { ReplayIcon } from "../controls/icons";
import { usePreviews } from "../controls/watch";
import { DevicePill } from "./DeviceControls";
import { CAMERA_WORDS, MIC_WORDS, type DeviceControls } from "./devices";
import { SessionEndedCard } from "./live/SessionEndedCard";
import { GoLiveButton } from "./setup/GoLiveButton";
import { ScreenCard } from "./setup/ScreenCard";
import { UpdateBanner } from "./setup/UpdateBanner";
import type { SessionRecord } from "./state/liveStore";
import type { DisplayId, UpdateOffer } from "../api/types";

export interface StreamSetupProps {
  displays: DisplayInfo[] | null;
  selected: DisplayId[];
  onToggle: (id: DisplayId) => void;
  mic: DeviceControls;
  camera: DeviceControls;
  record: boolean;
  onRecord: (record: boolean) => void;
  last: SessionRecord | null;
  onDismissLast: () => void;
  update: UpdateOffer | null;
  updating: boolean;
  progress: number | null;
  onUpdate: () => void;
  onDismissUpdate: () => void;
  starting: boolean;
  onGoLive: () => void;
  scheduled: ScheduledSession[];
  onScheduled: (s: ScheduledSession) => void;
}

function gridClass(n: number): string {
  if (n <= 1) return "max-w-3xl grid-cols-1";
  if (n === 2) return "max-w-5xl grid-cols-1 sm:grid-cols-2";
  return "max-w-6xl grid-cols-1 sm:grid-cols-2 lg:grid-cols-3";
}

export function ReplaySwitch({ record, onRecord }: { record: boolean; onRecord: (r: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={record}
      aria-label="Replay"
      title={record ? "Kept for 7 days at the same link" : "Nothing is kept"}
      onClick={() => onRecord(!record)}
      className={cx(
        "inline-flex h-10 items-center gap-1.5 rounded-full border px-3 text-sm font-medium",
        record ? "border-accent bg-accent text-on-accent" : "border-line text-muted hover:bg-raise",
        FOCUS_RING,
      )}
    >
      <ReplayIcon />
      <span className="hidden md:inline">{record ? "Replay on" : "Replay off"}</span>
    </button>
  );
}

export function StreamSetup(p: StreamSetupProps) {
  const pictures = usePreviews();
  const n = p.displays?.length ?? 2;
  return (
    <div className="flex h-full flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-6xl flex-col gap-4 p-4">
          {p.update && <UpdateBanner update={p.update} updating={p.updating} progress={p.progress} onUpdate={p.onUpdate} onDismiss={p.onDismissUpdate} />}
          {p.last && <SessionEndedCard last={p.last} onDismiss={p.onDismissLast} />}
          <div className="text-center">
            <h1 className="text-2xl font-semibold">What would you like to stream?</h1>
            <p className="text-muted">{p.displays && p.displays.length >= 2 ? "Pick one or more." : "Viewers only need a browser."}</p>
          </div>
          <div className={cx("mx-auto grid w-full gap-4", gridClass(n))}>
            {p.displays === null
              ? [0, 1].map((i) => <div key={i} className="aspect-video animate-pulse rounded-lg bg-raise" />)
              : p.displays.map((d) => (
                  <ScreenCard
                    key={d.id ?? ""}
                    display={d}
                    selected={p.selected.includes(d.id)}
                    picture={d.id !== null ? pictures[d.id] : undefined}
                    onToggle={() => p.onToggle(d.id)}
                  />
                ))}
          </div>
        </div>
      </div>
      <div className="flex flex-wrap items-center gap-2 border-t border-line bg-panel px-4 py-3">
        <DevicePill controls={p.mic} words={MIC_WORDS} />
        <DevicePill controls={p.camera} words={CAMERA_WORDS} />
        <ReplaySwitch record={p.record} onRecord={p.onRecord} />
        <span className="flex-1" />
        <GoLiveButton
          count={p.selected.length}
          disabled={p.displays === null || p.starting}
          starting={p.starting}
          upcoming={p.scheduled.filter((s) => !s.lapsed)}
          onGoLive={p.onGoLive}
          onScheduled={p.onScheduled}
        />
      </div>
    </div>
  );
}
