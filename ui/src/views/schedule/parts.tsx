// Pieces that the list, the cards and the detail of the Scheduled tab share: the date badge, the
// line of facts, the date line, and the copy and waiting-room actions.
import { Fragment, useState, type ReactNode } from "react";

import { api } from "../../api";
import type { ScheduledSession } from "../../api/types";
import { Button } from "../../controls/Button";
import { useCopied } from "../../controls/copy";
import { cx } from "../../controls/cx";
import { failureText } from "../../controls/openPage";
import { sameDay, formatWhen } from "../../controls/when";
import { invitationText, scheduledLead, startText } from "../../frame/invite";
import { waitingRoomLink } from "./rules";

export const UNTITLED = "Untitled session";

export function titleOf(s: ScheduledSession): string {
  return s.title ?? UNTITLED;
}

export function DateBadge({ seconds, lapsed, small = false }: { seconds: number; lapsed: boolean; small?: boolean }) {
  const d = new Date(seconds * 1000);
  const today = sameDay(d, new Date());
  const names = "text-[11px] font-semibold uppercase opacity-80";
  return (
    <div
      aria-hidden="true"
      className={cx(
        "flex shrink-0 flex-col items-center justify-center py-1 leading-tight",
        small ? "w-11 rounded-[8px]" : "w-14 rounded-[12px]",
        lapsed ? "bg-warn/12 text-warn" : today ? "bg-accent text-on-accent" : "bg-track text-fg",
      )}
    >
      <span className={names}>{d.toLocaleDateString(undefined, { weekday: "short" })}</span>
      <span className={cx("font-bold", small ? "text-[18px]" : "text-[24px]")}>{d.getDate()}</span>
      <span className={names}>{d.toLocaleDateString(undefined, { month: "short" })}</span>
    </div>
  );
}

// Facts that apply, joined by " · ", the very first letter shown upper-case.
export function FactLine({ facts, className }: { facts: (ReactNode | false | null | undefined)[]; className?: string }) {
  const shown = facts.filter((f): f is ReactNode => f !== false && f !== null && f !== undefined);
  if (shown.length === 0) return null;
  return (
    <p className={cx("text-[12px] text-muted first-letter:uppercase", className)}>
      {shown.map((f, i) => (
        <Fragment key={i}>
          {i > 0 && " \u00b7 "}
          {f}
        </Fragment>
      ))}
    </p>
  );
}

export function DateLine({ session, size }: { session: ScheduledSession; size: "12" | "14" }) {
  return (
    <p className={size === "12" ? "text-[12px]" : "text-[14px]"}>
      {session.lapsed && <span className="font-semibold text-warn">Missed · </span>}
      <span className={session.lapsed || size === "12" ? "text-muted" : "text-fg"}>{formatWhen(session.scheduled_for)}</span>
    </p>
  );
}

export function invitationOf(s: ScheduledSession): string {
  return invitationText(s.invite_url, s.password, scheduledLead(s.title, startText(s.scheduled_for)));
}

export const COPY_FAILED = "Couldn't copy the invitation.";

// "Copy invitation" and "Open waiting room", with the error line of a refused copy or a page that
// did not open beside them.
export function useInvitationActions(session: ScheduledSession) {
  const [copied, copy] = useCopied(2000);
  const [error, setError] = useState<string | null>(null);
  const copyButton = (
    <Button
      size="sm"
      onClick={() => {
        setError(null);
        copy(invitationOf(session)).then((ok) => !ok && setError(COPY_FAILED));
      }}
    >
      {copied ? "Invitation copied" : "Copy invitation"}
    </Button>
  );
  const openButton = (
    <Button
      size="sm"
      tone="bare"
      title="Open your waiting room in your browser, as its host"
      onClick={() => {
        setError(null);
        api.open_page({ url: waitingRoomLink(session) }).catch((e) => setError(failureText(e)));
      }}
    >
      Open waiting room
    </Button>
  );
  return { copyButton, openButton, error };
}

export function ErrorLine({ text, className }: { text: string | null; className?: string }) {
  if (text === null) return null;
  return <p className={cx("text-[12px] break-words text-live select-text", className)}>{text}</p>;
}
