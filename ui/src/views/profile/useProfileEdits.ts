// Changing the profile from its menu: the name and the line about the person, and the photo.
// It lives as long as the menu's button, not its panel, so that a change still on its way when the
// panel closes keeps its busy state and its error for the next opening.
import { useState } from "react";

import { api } from "../../api";
import type { Account, Profile } from "../../api/types";
import { errorText } from "../state/liveStore";
import { preparePhoto } from "../photo";

export interface ProfileEdits {
  error: string | null;
  saving: boolean;
  photoBusy: boolean;
  clearError: () => void;
  // Calls `onDone` once saved, at once when nothing changed.
  save: (name: string, headline: string) => Promise<void>;
  setPhoto: (file: File) => Promise<void>;
  removePhoto: () => Promise<void>;
}

interface Props {
  account: Account;
  onAccount: (a: Account) => void;
  profile: Profile | null;
  setProfile: (p: Profile) => void;
  onDone: () => void;
}

export function useProfileEdits({ account, onAccount, profile, setProfile, onDone }: Props): ProfileEdits {
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [photoBusy, setPhotoBusy] = useState(false);

  const save = async (name: string, headline: string) => {
    if (saving) return;
    const trimmed = name.trim();
    if (trimmed === "") {
      setError("Enter a name.");
      return;
    }
    const line = headline.trim();
    if (trimmed === (profile?.name || account.name) && line === (profile?.headline ?? "")) {
      onDone();
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const p = await api.save_profile({ name: trimmed, headline: line });
      setProfile(p);
      onAccount({ ...account, name: p.name });
      onDone();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  const changePhoto = async (change: () => Promise<Profile>) => {
    setPhotoBusy(true);
    setError(null);
    try {
      setProfile(await change());
    } catch (err) {
      setError(errorText(err));
    } finally {
      setPhotoBusy(false);
    }
  };

  return {
    error,
    saving,
    photoBusy,
    clearError: () => setError(null),
    save,
    setPhoto: (file) => changePhoto(async () => api.set_photo(await preparePhoto(file))),
    removePhoto: () => changePhoto(() => api.remove_photo()),
  };
}
