// The invitation shown before going live; its main button copies it and goes live.
import { useEffect, useRef } from "react";

import { Button } from "../../controls/Button";
import { useEscape } from "../../controls/dismiss";
import { hasPassword, LIVE_LEAD } from "../../frame/invite";
import type { Invitation } from "../state/goLive";

export function dialogTexts(invitation: Invitation, n: number) {
  if (invitation.kind === "booked") {
    const title = invitation.session.title;
    return {
      heading: title ? `Start \u201c${title}\u201d` : "Start your scheduled session",
      line: "Everyone in the waiting room joins when you go live.",
      main: n > 1 ? `Go live on this session with ${n} screens` : "Go live on this session",
    };
  }
  return {
    heading: "Invite people, then go live",
    line: "Send this to the people you're presenting to.",
    main: n > 1 ? `Copy invitation & go live with ${n} screens` : "Copy invitation & go live",
  };
}

export function InviteDialog({ invitation, count, onConfirm, onCancel }: { invitation: Invitation; count: number; onConfirm: () => void; onCancel: () => void }) {
  const main = useRef<HTMLButtonElement>(null);
  useEffect(() => main.current?.focus(), []);
  useEscape(true, onCancel);
  const texts = dialogTexts(invitation, count);
  const { invite_url, password } = invitation.session;
  return (
    <div className="fixed inset-0 z-40 flex items-end justify-center bg-black/40 sm:items-center">
      <div role="dialog" aria-modal="true" aria-labelledby="go-live-title" className="w-full max-w-md rounded-t-2xl bg-panel p-6 shadow-xl sm:rounded-2xl">
        <h2 id="go-live-title" className="text-xl font-semibold">
          {texts.heading}
        </h2>
        <p className="mt-1 text-muted">{texts.line}</p>
        <div className="mt-4 rounded-lg border border-line bg-ink p-3 text-sm select-text">
          <p>{LIVE_LEAD}</p>
          <p title={invite_url} className="mt-1 truncate font-mono">
            {invite_url}
          </p>
          {hasPassword(invite_url) && (
            <p className="mt-1">
              Password <span className="font-mono">{password}</span>
            </p>
          )}
        </div>
        <div className="mt-5 flex flex-wrap justify-end gap-2">
          <Button tone="quiet" onClick={onCancel}>
            Cancel
          </Button>
          <Button ref={main} onClick={onConfirm}>
            {texts.main}
          </Button>
        </div>
      </div>
    </div>
  );
}
