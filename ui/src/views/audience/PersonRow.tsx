// One person of the audience with the sharer's actions.
import { useRef, useState } from "react";

import { cx } from "../../controls/cx";
import { useDismiss } from "../../controls/dismiss";
import { FOCUS_RING } from "../../controls/focus";
import { ChatIcon, ChevronIcon, MicIcon } from "../../controls/icons";
import { LEVELS } from "../../controls/link";
import { SignalBars } from "../../controls/SignalBars";
import type { RoomCommand, RoomPerson } from "../../room/types";
import { ageText, initials, muteLabel, voiceState } from "./audience";

export function SpeakingWave() {
  return (
    <span aria-hidden="true" className="inline-flex h-3 items-end gap-[2px]">
      {[0, 1, 2].map((i) => (
        <span key={i} className="board-wave w-[2px] rounded-full bg-good" style={{ animationDelay: `${-0.25 * i}s` }} />
      ))}
    </span>
  );
}

interface Props {
  person: RoomPerson;
  speaking: boolean;
  stage: boolean;
  now: number;
  send: (c: RoomCommand) => void;
}

export function PersonRow({ person: p, speaking, stage, now, send }: Props) {
  return (
    <div className={cx("flex h-[52px] items-center gap-3 border-b border-l-2 border-b-line px-3", speaking ? "border-l-good bg-good/10" : "border-l-transparent")}>
      <span aria-hidden="true" className={cx("relative inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-raise text-xs font-semibold", speaking && "ring-2 ring-good")}>
        {initials(p.name)}
        {p.hand !== null && <span className="absolute -top-0.5 -right-0.5 h-2.5 w-2.5 rounded-full border-2 border-panel bg-warn" />}
      </span>
      <div className="min-w-0 flex-1">
        <p className="flex items-baseline gap-1.5 text-sm font-medium">
          <span className="truncate">{p.name}</span>
          {p.host && <span className="shrink-0 text-xs font-normal text-muted">you, in the browser</span>}
        </p>
        <p className="flex items-center gap-1 truncate text-[11px] text-muted">
          {speaking ? (
            <>
              <SpeakingWave />
              <span className="font-semibold text-good">Speaking ·</span>
            </>
          ) : (
            p.hand !== null && <span className="font-semibold text-warn">Hand up {ageText(p.hand, now)} ·</span>
          )}
          <span className="truncate">{`joined ${ageText(p.joinedAt, now)} ago · ${voiceState(p)}`}</span>
        </p>
      </div>
      {p.level === null ? (
        <span className="text-muted" title="Connection not known yet">
          –
        </span>
      ) : (
        <span title={`Connection: ${LEVELS[p.level].name}`}>
          <SignalBars level={p.level} />
        </span>
      )}
      {stage && !p.muted && (
        <button
          type="button"
          onClick={() => send({ type: "allow", id: p.id, allowed: !p.allowed })}
          className={cx(
            "h-7 shrink-0 rounded-md border px-2 text-xs font-medium",
            p.hand !== null ? "border-accent bg-accent text-on-accent" : "border-line hover:bg-raise",
            FOCUS_RING,
          )}
        >
          {p.allowed ? "Stop talk" : "Let talk"}
        </button>
      )}
      <MuteMenu person={p} send={send} />
    </div>
  );
}

function MenuSwitch({ title, note, on, onClick }: { title: string; note: string; on: boolean; onClick: () => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} onClick={onClick} className={cx("flex w-full items-start gap-2 rounded-md p-2 text-left hover:bg-raise", FOCUS_RING)}>
      <span className={cx("mt-0.5 inline-flex h-4 w-4 shrink-0 items-center justify-center rounded border", on ? "border-live bg-live text-white" : "border-line")}>
        {on && "✓"}
      </span>
      <span>
        <span className="block text-xs font-semibold">{title}</span>
        <span className="block text-[11px] text-muted">{note}</span>
      </span>
    </button>
  );
}

export function MuteMenu({ person: p, send }: { person: RoomPerson; send: (c: RoomCommand) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, [box], () => setOpen(false));
  const label = muteLabel(p);
  const any = p.muted || p.silent;
  return (
    <div ref={box} className="relative shrink-0">
      <button
        type="button"
        aria-expanded={open}
        aria-label={label}
        title={label}
        onClick={() => setOpen(!open)}
        className={cx("inline-flex h-7 items-center gap-1 rounded-md px-1.5", any ? "bg-live-soft text-live" : "text-muted hover:bg-raise", FOCUS_RING)}
      >
        <MicIcon off={p.muted} size={14} />
        {p.silent && <ChatIcon off size={14} />}
        <ChevronIcon direction="down" size={10} />
      </button>
      {open && (
        <div className="absolute top-full right-0 z-20 mt-1 w-60 rounded-lg border border-line bg-panel p-1 shadow-lg">
          <MenuSwitch title="Voice" note="Nobody hears their microphone" on={p.muted} onClick={() => send({ type: "mute", id: p.id, muted: !p.muted })} />
          <MenuSwitch title="Messages" note="They can't write in the chat" on={p.silent} onClick={() => send({ type: "mute", id: p.id, silent: !p.silent })} />
          {any && (
            <button
              type="button"
              onClick={() => {
                send({ type: "mute", id: p.id, muted: false, silent: false });
                setOpen(false);
              }}
              className={cx("mt-1 w-full rounded-md border-t border-line p-2 text-left text-xs font-medium hover:bg-raise", FOCUS_RING)}
            >
              {`Let ${p.name} back in`}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
