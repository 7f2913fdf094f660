import { useEffect, useRef, useState } from "react";

import { hasPassword, invitationText } from "../frame/invite";
import { Button } from "./Button";
import { cx } from "./cx";

export function CopyInvitationButton({ link, password, className }: { link: string; password: string | null; className?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    navigator.clipboard.writeText(invitationText(link, password)).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1500);
      },
      () => {},
    );
  };
  return (
    <Button onClick={copy} className={cx(copied && "bg-good hover:bg-good", className)}>
      {copied ? "Invitation copied" : "Copy invitation"}
    </Button>
  );
}

export function InvitationLines({ link, password }: { link: string; password: string | null }) {
  return (
    <div className="min-w-0 text-sm">
      <div title={link} className="truncate select-text">
        {link}
      </div>
      {hasPassword(link) && (
        <div className="text-muted">
          Password <span className="text-fg select-text">{password}</span>
        </div>
      )}
    </div>
  );
}
