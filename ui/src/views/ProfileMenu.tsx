// The profile menu at the end of the tab bar: what viewers see of the person, the e-mail
// address they sign in with, and signing out.
import { useEffect, useRef, useState, type FormEvent } from "react";

import { api } from "../api";
import type { Account, Profile } from "../api/types";
import { PhotoAvatar } from "../controls/Avatars";
import { Button } from "../controls/Button";
import { cx } from "../controls/cx";
import { useDismiss } from "../controls/dismiss";
import { FOCUS_RING } from "../controls/focus";
import { FieldLabel, TextField } from "../controls/TextField";
import { EmailChange } from "./EmailChange";
import { preparePhoto } from "./photo";

export const NAME_MAX = 40;
export const HEADLINE_MAX = 80;

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface ProfileMenuProps {
  account: Account;
  onSignOut: () => void;
  onAccount: (a: Account) => void;
  live: boolean;
}

export function ProfileMenu({ account, onSignOut, onAccount, live }: ProfileMenuProps) {
  const [open, setOpen] = useState(false);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [name, setName] = useState(account.name);
  const [headline, setHeadline] = useState("");
  const [saving, setSaving] = useState(false);
  const [photoBusy, setPhotoBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  // Answers of an earlier load (another account, or a menu that went away) are dropped.
  const loadTurn = useRef(0);

  const load = () => {
    const turn = ++loadTurn.current;
    setLoadError(null);
    api.profile().then(
      (p) => turn === loadTurn.current && setProfile(p),
      (e) => turn === loadTurn.current && setLoadError(text(e)),
    );
  };

  useEffect(() => {
    setProfile(null);
    load();
    return () => {
      // A counter, not a node: the answer still on its way must see the latest turn moved on.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      loadTurn.current++;
    };
  }, [account.id]);

  // While open, the fields follow the saved values, so a photo change puts unsaved edits back.
  useEffect(() => {
    if (!open) return;
    setName(profile?.name || account.name);
    setHeadline(profile?.headline ?? "");
  }, [open, profile, account.name]);

  const close = () => {
    setOpen(false);
    setError(null);
  };

  useDismiss(open, [root], close);

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (saving) return;
    const trimmed = name.trim();
    if (trimmed === "") {
      setError("Enter a name.");
      return;
    }
    const savedName = profile?.name || account.name;
    const savedHeadline = profile?.headline ?? "";
    const line = headline.trim();
    if (trimmed === savedName && line === savedHeadline) {
      close();
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const p = await api.save_profile({ name: trimmed, headline: line });
      setProfile(p);
      onAccount({ ...account, name: p.name });
      close();
    } catch (err) {
      setError(text(err));
    } finally {
      setSaving(false);
    }
  };

  const photoChosen = async () => {
    const input = fileInput.current;
    const file = input?.files?.[0];
    // Cleared so that choosing the same file again counts as a new choice.
    if (input) input.value = "";
    if (!file) return;
    setPhotoBusy(true);
    setError(null);
    try {
      setProfile(await api.set_photo(await preparePhoto(file)));
    } catch (err) {
      setError(text(err));
    } finally {
      setPhotoBusy(false);
    }
  };

  const removePhoto = async () => {
    setPhotoBusy(true);
    setError(null);
    try {
      setProfile(await api.remove_photo());
    } catch (err) {
      setError(text(err));
    } finally {
      setPhotoBusy(false);
    }
  };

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
              <Button size="sm" tone="danger" onClick={load}>
                Try again
              </Button>
            </div>
          )}
          <div className="flex items-center gap-3">
            <PhotoAvatar photo={photo} size={64} className={photoBusy ? "opacity-50" : undefined} />
            <div className="space-y-1">
              <div className="flex gap-2">
                <Button size="sm" tone="quiet" disabled={photoBusy || profile === null} onClick={() => fileInput.current?.click()}>
                  {photoBusy ? "Saving\u2026" : photo ? "Change photo" : "Add a photo"}
                </Button>
                {photo && !photoBusy && (
                  <Button size="sm" tone="bare" onClick={removePhoto}>
                    Remove
                  </Button>
                )}
              </div>
              <p className="text-xs text-muted">The middle of the picture, cut square.</p>
              <input
                ref={fileInput}
                type="file"
                hidden
                accept="image/jpeg,image/png,image/webp"
                data-testid="photo-input"
                onChange={photoChosen}
              />
            </div>
          </div>
          <form className="space-y-2" onSubmit={save}>
            <FieldLabel htmlFor="profile-name">Name</FieldLabel>
            <TextField
              id="profile-name"
              autoFocus
              maxLength={NAME_MAX}
              placeholder="Your name"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
            <FieldLabel htmlFor="profile-headline">One line about you</FieldLabel>
            <TextField
              id="profile-headline"
              maxLength={HEADLINE_MAX}
              placeholder="Microsoft Certified Trainer · Azure and security"
              value={headline}
              onChange={(e) => setHeadline(e.target.value)}
            />
            <div className="flex items-center gap-2">
              <p className="min-w-0 flex-1 text-sm text-live select-text">{error}</p>
              <Button size="sm" type="submit" disabled={saving || profile === null}>
                {saving ? "Saving\u2026" : "Save"}
              </Button>
            </div>
          </form>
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
