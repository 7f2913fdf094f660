// The small always-on-top bar that takes the main window's place while live: the stream's state,
// running time, frame rate, replay, raised hands and talking viewers, the switches, the
// invitation, the way back to the main window and Stop.
import { useState, type ReactNode } from "react";

import { api } from "../../api";
import type { LiveInfo, Redaction } from "../../api/types";
import { useCopied } from "../../controls/copy";
import { cx } from "../../controls/cx";
import { CameraIcon, CheckIcon, ExpandIcon, HandIcon, LinkIcon, MicIcon, PauseIcon, PlayIcon, ShieldIcon, SpeakerIcon } from "../../controls/icons";
import { DRAG_REGION } from "../../frame/bridge";
import { invitationText } from "../../frame/invite";
import { useRoom } from "../../room/watch";
import type { RoomPerson } from "../../room/types";
import { useClock } from "../../controls/clock";
import { troubleLine, type RelayTrouble } from "../live/health";
import { Elapsed } from "../live/LiveView";
import { errorText } from "../state/liveStore";
import { useFollowedSession, type Followed } from "./follow";

const drag = { [DRAG_REGION]: "" };

export function handsTip(hands: readonly Pick<RoomPerson, "name">[]): string {
  const names = hands
    .slice(0, 3)
    .map((h) => h.name)
    .join(", ");
  return `Hands up: ${names}${hands.length > 3 ? ` and ${hands.length - 3} more` : ""}`;
}

// Said in the bar whenever credentials the sharer asked to cover are not being covered.
export function coverNote(redact: boolean, status: Redaction | null): { word: string; tip: string } | null {
  if (status === "failing") return { word: "HELD BACK", tip: "Can't read your screen, so changes are held back. Turn this off to share as is." };
  if (redact && status === "unavailable") return { word: "NO COVER", tip: "Protect credentials is not available on this computer." };
  return null;
}

export function talkingTip(n: number): string {
  return n === 1 ? "A viewer is talking" : `${n} viewers are talking`;
}

function PanelButton({ label, active, busy = false, onClick, children }: { label: string; active: boolean; busy?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      aria-busy={busy || undefined}
      onClick={onClick}
      className={cx(
        "inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full",
        active ? "bg-[#ffe14d] text-[#0f4c5c] hover:bg-[#ffd21f]" : "text-[#f1f6f5] hover:bg-white/10",
      )}
    >
      {children}
    </button>
  );
}

type SwitchKey = "mic" | "camera" | "paused";

// Why nothing goes out, in the figures' room: the countdown to the next try, the whole reason
// in its tooltip.
function TroubleNote({ trouble }: { trouble: RelayTrouble }) {
  const now = useClock(1000);
  const s = Math.ceil((trouble.retryAt - now) / 1000);
  return (
    <span {...drag} role="status" title={troubleLine(trouble, now)} className="min-w-0 truncate font-semibold text-[#f0b54a]">
      {s > 0 ? `retry in ${s} s` : "retrying"}
    </span>
  );
}

export function LivePanel() {
  const [followed, change] = useFollowedSession();
  const { room } = useRoom(followed.info);
  const [copied, copy] = useCopied(1500);
  const [opening, setOpening] = useState(false);
  const info = followed.info;
  if (!info) return null;

  // Moves at once, but for the microphone, which shows on only once it opened; a refusal puts
  // the switch back as it was and, for a device, says why in the bar.
  const flip = (key: SwitchKey) => {
    const before: LiveInfo = info;
    const value = !before[key];
    // Trying a device again puts its last failure away; a new one shows again.
    const retried = key !== "paused";
    const waits = key === "mic" && value;
    change((f: Followed) => (f.info ? { ...f, info: waits ? f.info : { ...f.info, [key]: value }, deviceError: retried ? null : f.deviceError } : f));
    if (waits) setOpening(true);
    const sent = key === "mic" ? api.set_mic({ enabled: value }) : key === "camera" ? api.set_camera({ enabled: value }) : api.set_paused({ paused: value });
    const mine = (f: Followed) => f.info?.id === before.id && f.info !== null;
    sent
      .then(
        () => {
          if (waits) change((f) => (mine(f) ? { ...f, info: { ...f.info!, mic: true } } : f));
        },
        (e) => change((f) => (mine(f) ? { ...f, info: { ...f.info!, [key]: before[key] }, deviceError: retried ? errorText(e) : f.deviceError } : f)),
      )
      .finally(() => {
        if (waits) setOpening(false);
      });
  };

  const hands = [...room.people.values()].filter((p) => p.hand !== null).sort((a, b) => a.hand! - b.hand!);
  const { connected } = followed;
  const cover = coverNote(info.redact, followed.redaction);
  const trouble = !connected && followed.trouble ? followed.trouble : null;
  const [dot, word] = trouble ? ["#f0b54a", "NO RELAY"] : !connected ? ["#75706a", "CONNECTING"] : info.paused ? ["#ffe14d", "PAUSED"] : ["#e5484d", "LIVE"];

  return (
    <div className="flex h-screen items-center justify-center p-[6px]">
      <div
        {...drag}
        className="panel-bar flex h-11 w-full items-center gap-1 rounded-full bg-[#0f4c5c] pr-[6px] pl-4 text-[#f1f6f5] ring-1 ring-[#275e6c]"
      >
        <div {...drag} className="flex min-w-0 flex-1 items-center gap-2 font-mono text-[11px] tabular-nums">
          <span {...drag} className="h-2 w-2 shrink-0 rounded-full" style={{ background: dot }} />
          <span {...drag} className="shrink-0 font-semibold tracking-wide whitespace-nowrap">
            {word}
          </span>
          <Elapsed {...drag} since={info.started_at} className="shrink-0 whitespace-nowrap text-[#a19d94]" />
          {/* A device failure, or the word that the invitation was copied, takes the room of the
              figures, so that it reads whole. */}
          {copied && (
            <span {...drag} role="status" className="shrink-0 font-semibold whitespace-nowrap text-[#6fd3a0]">
              Invitation copied
            </span>
          )}
          {/* Nothing reaches viewers meanwhile: that goes before a device's failure. */}
          {trouble && !copied && <TroubleNote trouble={trouble} />}
          {followed.fps && !info.paused && !followed.deviceError && !copied && !trouble && (
            <span
              {...drag}
              title={followed.fps.limited ? "Computer busy. Motion is less smooth." : "Frames per second"}
              className={cx("shrink-0 whitespace-nowrap", followed.fps.limited ? "text-[#f0b54a]" : "text-[#a19d94]")}
            >
              {followed.fps.fps} FPS
            </span>
          )}
          {info.record && !followed.deviceError && !copied && !trouble && (
            <span {...drag} title="Replay on" className="shrink-0 whitespace-nowrap text-[#a19d94]">
              REPLAY
            </span>
          )}
          {cover && (
            <span {...drag} role="status" title={cover.tip} className="inline-flex shrink-0 items-center gap-0.5 whitespace-nowrap text-[#f0b54a]">
              <ShieldIcon size={14} />
              {cover.word}
            </span>
          )}
          {followed.deviceError && !trouble && (
            <span {...drag} role="alert" title={followed.deviceError} className="line-clamp-2 min-w-0 flex-1 leading-tight font-semibold break-words text-[#f0b54a]">
              {followed.deviceError}
            </span>
          )}
          {hands.length > 0 && (
            <span {...drag} title={handsTip(hands)} className="inline-flex shrink-0 items-center gap-0.5 whitespace-nowrap text-[#f0b54a]">
              <HandIcon size={14} />
              {hands.length}
            </span>
          )}
          {followed.talking > 0 && (
            <span {...drag} title={talkingTip(followed.talking)} className="inline-flex shrink-0 items-center gap-0.5 whitespace-nowrap text-[#6fd3a0]">
              <SpeakerIcon size={14} />
              {followed.talking}
            </span>
          )}
        </div>
        <PanelButton
          label={opening ? "Turning the microphone on\u2026" : info.mic ? "Mute microphone" : "Unmute microphone"}
          active={info.mic && !info.paused}
          busy={opening}
          onClick={() => !opening && flip("mic")}
        >
          <MicIcon off={!info.mic} size={18} />
        </PanelButton>
        <PanelButton label={info.camera ? "Turn camera off" : "Turn camera on"} active={info.camera && !info.paused} onClick={() => flip("camera")}>
          <CameraIcon off={!info.camera} size={18} />
        </PanelButton>
        <PanelButton label={info.paused ? "Resume" : "Pause"} active={info.paused} onClick={() => flip("paused")}>
          {info.paused ? <PlayIcon /> : <PauseIcon />}
        </PanelButton>
        <PanelButton label={copied ? "Invitation copied" : "Copy invitation"} active={false} onClick={() => void copy(invitationText(info.invite_url, info.password))}>
          {copied ? (
            <span className="text-[#6fd3a0]">
              <CheckIcon />
            </span>
          ) : (
            <LinkIcon />
          )}
        </PanelButton>
        <PanelButton label="Open Vellora" active={false} onClick={() => void api.show_panel({ panel: false }).catch(() => {})}>
          <ExpandIcon />
        </PanelButton>
        <button
          type="button"
          onClick={() => void api.stop().catch(() => {})}
          className="ml-1 h-8 shrink-0 rounded-full bg-[#e5484d] px-3.5 text-xs font-semibold text-white hover:bg-[#d63a3f]"
        >
          Stop
        </button>
      </div>
    </div>
  );
}
