// The main window's first tab while live: the stream controls bar, the details drawer and the
// audience of the session's room.
import { useState } from "react";

import type { DisplayId, DisplayInfo, LiveInfo, StreamStats } from "../../api/types";
import { Button } from "../../controls/Button";
import { useClock } from "../../controls/clock";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { ChevronIcon, MinimiseIcon, ScreenIcon, ShieldIcon } from "../../controls/icons";
import { CopyInvitationButton, InvitationLines } from "../../controls/Invitation";
import { bitrateText, LEVELS } from "../../controls/link";
import { useMedia } from "../../controls/media";
import { SignalBars } from "../../controls/SignalBars";
import { Sparkline } from "../../controls/Sparkline";
import { AudiencePanel } from "../audience/AudiencePanel";
import { DeviceSelect, DeviceToggle } from "../DeviceControls";
import { CAMERA_WORDS, MIC_WORDS, type DeviceControls } from "../devices";
import { credentials, delayOf, elapsedText, frameRate, healthLine, levelOf, lossText, TONE_CLASS, troubleLine, type RelayTrouble } from "./health";
import { Card, ScreensCard } from "./ScreensCard";

export interface LiveViewProps {
  info: LiveInfo;
  stats: StreamStats[];
  connected: boolean;
  // Why the relay cannot be reached, while connecting.
  trouble?: RelayTrouble | null;
  startedAt: number | null;
  sharing: string[];
  displays: DisplayInfo[];
  streamed: DisplayId[];
  onAddScreen: (id: DisplayId) => Promise<void>;
  onRemoveScreen: (id: DisplayId) => Promise<void>;
  recording: boolean;
  mic: DeviceControls;
  camera: DeviceControls;
  paused: boolean;
  onPause: (paused: boolean) => void;
  redact: boolean;
  onRedact: (redact: boolean) => void;
  onMinimise: () => void;
  onStop: () => void;
}

const WIDE_BAR = "(min-width: 1536px)";
const NARROW = "(min-width: 640px)";

export function Elapsed({ since, className, ...marks }: { since: number; className?: string } & Record<`data-${string}`, string>) {
  const now = useClock(1000);
  return (
    <span {...marks} className={cx("tabular-nums", className)}>
      {elapsedText(since, now)}
    </span>
  );
}

function StatePill({ connected, paused, startedAt }: { connected: boolean; paused: boolean; startedAt: number | null }) {
  const [dot, bg, text] = !connected
    ? ["bg-warn", "bg-warn/15", "Connecting\u2026"]
    : paused
      ? ["bg-accent", "bg-accent-soft", "Paused"]
      : ["bg-live shadow-[0_0_0_4px_rgba(214,58,63,0.18)]", "bg-live-soft", "Live"];
  return (
    <span className={cx("inline-flex h-10 items-center gap-2 rounded-full px-3 font-semibold", bg)}>
      <span className={cx("h-2.5 w-2.5 rounded-full", dot)} />
      <span>{text}</span>
      {connected && startedAt !== null && <Elapsed since={startedAt} className="font-normal text-muted" />}
    </span>
  );
}

export function LiveView(p: LiveViewProps) {
  const [open, setOpen] = useState(false);
  const [filled, setFilled] = useState(false);
  const wide = useMedia(WIDE_BAR);
  const notNarrow = useMedia(NARROW);
  const latest = p.stats.length > 0 ? p.stats[p.stats.length - 1] : null;
  const level = levelOf(latest, p.connected);
  const delay = delayOf(latest);
  const now = useClock(1000);
  const trouble = !p.connected && p.trouble ? troubleLine(p.trouble, now) : null;
  const health = healthLine({ connected: p.connected, paused: p.paused, recording: p.recording, latest, trouble });
  const fps = frameRate(latest, p.connected, p.paused);
  const creds = credentials(p.redact, latest?.redaction);
  const many = p.displays.length > 1;
  const openDrawer = () => {
    setOpen(true);
    setFilled(true);
  };
  const levelWord = delay === null ? "connecting" : LEVELS[level].name;
  const hiding = p.redact && latest?.redaction !== "unavailable";

  return (
    <div className="flex h-full min-h-0 flex-col">
      <section aria-label="Stream controls" className="flex flex-wrap items-center gap-2 border-b border-line bg-panel px-4 py-2">
        <StatePill connected={p.connected} paused={p.paused} startedAt={p.startedAt} />
        {/* Said at once, not only in the details: nothing reaches viewers meanwhile. */}
        {trouble && (
          <span role="status" className="max-w-96 text-sm font-semibold text-warn">
            {trouble}
          </span>
        )}
        <button
          type="button"
          title={health.text}
          aria-controls="stream-details"
          onClick={openDrawer}
          className={cx("inline-flex h-10 items-center gap-2 rounded-md px-2 hover:bg-raise", FOCUS_RING)}
        >
          <SignalBars level={level} />
          {health.attention ? (
            <span className={cx("max-w-72 truncate font-semibold", TONE_CLASS[health.tone])}>{health.text}</span>
          ) : (
            notNarrow && (
              <span className="inline-flex items-center gap-1.5 text-sm">
                <span className={delay === null ? "text-muted" : LEVELS[level].text}>{levelWord[0].toUpperCase() + levelWord.slice(1)}</span>
                <span className="text-muted">·</span>
                <span className={cx("tabular-nums", latest?.fps_limited === true && !p.paused ? "text-warn" : "text-muted")}>
                  {fps === null ? "\u2013 fps" : `${fps} fps`}
                </span>
              </span>
            )
          )}
        </button>
        {notNarrow && <span className="h-6 w-px bg-line" />}
        <DeviceToggle controls={p.mic} words={MIC_WORDS} />
        <DeviceToggle controls={p.camera} words={CAMERA_WORDS} />
        <button
          type="button"
          role="switch"
          aria-checked={creds.checked}
          aria-label="Protect credentials"
          title={creds.tip}
          disabled={!creds.available}
          onClick={() => p.onRedact(!p.redact)}
          className={cx(
            "inline-flex h-8 items-center gap-1.5 rounded-[6px] border px-2 text-sm font-medium",
            creds.failing
              ? "border-warn bg-panel text-warn"
              : creds.checked
                ? "border-accent bg-accent text-on-accent hover:bg-accent-hover"
                : "border-line bg-panel text-fg hover:bg-raise",
            "disabled:cursor-default disabled:border-line disabled:bg-raise disabled:text-muted",
            FOCUS_RING,
          )}
        >
          <ShieldIcon ticked={creds.checked} />
          {wide && (
            <>
              Protect credentials
              <span className="rounded border px-1 text-[10px] uppercase opacity-70">Beta</span>
            </>
          )}
        </button>
        {(!creds.available || creds.noteWarn) && (
          // Said plainly in the bar, not only in a tooltip: the picture is not being covered.
          <span role="status" className={cx("max-w-80 text-xs", creds.noteWarn ? "text-warn" : "text-muted")}>
            {creds.available ? creds.note : "Protect credentials: not available on this computer."}
          </span>
        )}
        {many && (
          <Button tone="quiet" size="sm" title="Choose which screens are streaming" aria-controls="stream-details" aria-label={`${p.sharing.length} of ${p.displays.length} screens`} onClick={openDrawer}>
            <ScreenIcon />
            {wide && `${p.sharing.length} of ${p.displays.length} screens`}
          </Button>
        )}
        <span className="flex-1" />
        <CopyInvitationButton link={p.info.invite_url} password={p.info.password} className="h-8 px-2.5 text-[14px]" />
        <Button tone="quiet" size="sm" title="Minimize to a small bar" aria-label="Minimize" onClick={p.onMinimise}>
          <MinimiseIcon />
          {wide && "Minimize"}
        </Button>
        <Button tone="quiet" size="sm" on={p.paused} aria-pressed={p.paused} onClick={() => p.onPause(!p.paused)}>
          {p.paused ? "Resume" : "Pause"}
        </Button>
        <Button tone="danger" size="sm" onClick={p.onStop}>
          Stop streaming
        </Button>
        <Button
          tone="quiet"
          size="sm"
          square
          aria-expanded={open}
          aria-controls="stream-details"
          aria-label={open ? "Hide the stream's details" : "Show the stream's details"}
          title={open ? "Hide the stream's details" : "Show the stream's details"}
          onClick={() => (open ? setOpen(false) : openDrawer())}
        >
          <span className={cx("transition-transform duration-200", open && "rotate-180")}>
            <ChevronIcon direction="down" />
          </span>
        </Button>
      </section>
      <div
        id="stream-details"
        inert={!open}
        onTransitionEnd={(e) => {
          if (e.target === e.currentTarget && !open) setFilled(false);
        }}
        className={cx("grid shrink-0 transition-[grid-template-rows] duration-200", open ? "grid-rows-[1fr]" : "grid-rows-[0fr]")}
      >
        <div className="min-h-0 overflow-hidden">
          {filled && (
            <div className="grid grid-cols-1 gap-3 p-4 md:grid-cols-2 xl:grid-cols-[repeat(auto-fit,minmax(16rem,1fr))]">
              {many && <ScreensCard displays={p.displays} streamed={p.streamed} connected={p.connected} hiding={hiding} onAdd={p.onAddScreen} onRemove={p.onRemoveScreen} />}
              <Card
                title="Connection"
                note={p.recording && <span title="Kept for 7 days after you stop" className="rounded-full bg-raise px-2 text-xs">Replay on</span>}
              >
                <p className={TONE_CLASS[health.tone]}>{health.text}</p>
                {!many && p.sharing.length > 0 && (
                  <p className="truncate text-sm text-muted" title={p.sharing.join(", ")}>
                    Streaming {p.sharing.join(" · ")}
                  </p>
                )}
                <Sparkline values={p.stats.map((s) => s.rtt_ms ?? null)} className={cx("my-2 h-8 w-full", delay === null ? "text-line" : LEVELS[level].text)} />
                <dl className="grid grid-cols-2 gap-x-3 gap-y-1 text-sm">
                  <dt className="text-muted">Delay</dt>
                  <dd className="tabular-nums">{delay === null ? "\u2013" : `${delay} ms`}</dd>
                  <dt className="text-muted">Upload speed</dt>
                  <dd className="tabular-nums">{bitrateText(latest?.send_bps)}</dd>
                  <dt className="text-muted">Sending</dt>
                  <dd className="tabular-nums">{bitrateText(latest?.bitrate_bps)}</dd>
                  <dt className="text-muted">Lost on the way</dt>
                  <dd className="tabular-nums">{lossText(latest?.loss)}</dd>
                </dl>
              </Card>
              <Card title="Devices">
                <DeviceRow label="Microphone" controls={p.mic} words={MIC_WORDS} missing="No microphone found." />
                <DeviceRow label="Camera" controls={p.camera} words={CAMERA_WORDS} missing="No camera found." />
                <div className="mt-3 border-t border-line pt-3">
                  <p className="text-sm font-semibold">Protect credentials</p>
                  <p className={cx("text-sm", creds.noteWarn ? "text-warn" : "text-muted")}>{creds.note}</p>
                </div>
              </Card>
              <Card title="Invitation">
                <InvitationLines link={p.info.invite_url} password={p.info.password} />
              </Card>
            </div>
          )}
        </div>
      </div>
      <AudiencePanel info={p.info} speaking={latest?.speaking ?? []} screens={p.sharing.length} />
    </div>
  );
}

function DeviceRow({ label, controls, words, missing }: { label: string; controls: DeviceControls; words: typeof MIC_WORDS; missing: string }) {
  const empty = controls.found !== null && controls.found.devices.length === 0;
  return (
    <div className="mb-2">
      <p className="text-sm text-muted">{label}</p>
      {empty ? <p className="text-sm text-muted">{controls.found?.error || missing}</p> : <DeviceSelect controls={controls} words={words} className="w-full" />}
    </div>
  );
}
