// The profile menu at the end of the tab bar: what viewers see of the person, the e-mail
// address they sign in with, and signing out.
import { useRef, useState } from "react";

import type { Account } from "../api/types";
import { PhotoAvatar } from "../controls/Avatars";
import { Button } from "../controls/Button";
import { cx } from "../controls/cx";
import { useDismiss } from "../controls/dismiss";
import { FOCUS_RING } from "../controls/focus";
import { EmailChange } from "./EmailChange";
import { PhotoPicker } from "./profile/PhotoPicker";
import { ProfileForm } from "./profile/ProfileForm";
import { useProfile } from "./profile/useProfile";
import { useProfileEdits } from "./profile/useProfileEdits";

export interface ProfileMenuProps {
  account: Account;
  onSignOut: () => void;
  onAccount: (a: Account) => void;
  live: boolean;
}

export function ProfileMenu({ account, onSignOut, onAccount, live }: ProfileMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const { profile, loadError, reload, setProfile } = useProfile(account.id);
  const edits = useProfileEdits({ account, onAccount, profile, setProfile, onDone: () => close() });
  const close = () => {
    setOpen(false);
    edits.clearError();
  };
  useDismiss(open, [root], close);

  const photo = profile?.photo ?? null;

  return (
    <div ref={root} className="relative flex min-w-0">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
        className={cx("flex max-w-72 min-w-0 items-center gap-2 rounded-md px-2 py-1 hover:bg-raise", FOCUS_RING)}
      >
        <PhotoAvatar photo={photo} size={24} />
        <span className="min-w-0 truncate text-sm">
          <b>{account.name || account.email}</b>
          {account.name && <span className="text-muted"> {account.email}</span>}
        </span>
      </button>
      {open && (
        <div className="absolute top-full right-0 z-20 mt-1 max-h-[calc(100vh-4rem)] w-sm space-y-3 overflow-y-auto rounded-xl border border-line bg-panel p-4 shadow-lg">
          <div>
            <h2 className="font-semibold">Your profile</h2>
            <p className="text-sm text-muted">
              What everyone you share with sees: on the link before they join, in the waiting room and the invitations, and beside your
              messages.
            </p>
          </div>
          {loadError !== null && (
            <div className="space-y-2 rounded-md border border-live/30 bg-live-soft p-2 text-sm text-live">
              <p className="select-text">{"Your profile couldn't be loaded, so it can't be changed yet. " + loadError}</p>
              <Button size="sm" tone="danger" onClick={reload}>
                Try again
              </Button>
            </div>
          )}
          <PhotoPicker photo={photo} busy={edits.photoBusy} disabled={profile === null} onChoose={edits.setPhoto} onRemove={edits.removePhoto} />
          <ProfileForm profile={profile} accountName={account.name} error={edits.error} saving={edits.saving} onSave={edits.save} />
          <EmailChange account={account} onAccount={onAccount} />
          <div className="border-t border-line pt-3">
            {live ? (
              <p className="text-sm text-muted">Stop streaming to sign out</p>
            ) : (
              <Button size="sm" tone="quiet" onClick={onSignOut}>
                Sign out
              </Button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
