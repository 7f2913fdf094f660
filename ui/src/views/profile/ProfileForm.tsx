// The name and the line about the person, as everyone they share with sees them.
import { useState, type FormEvent } from "react";

import type { Profile } from "../../api/types";
import { Button } from "../../controls/Button";
import { FieldLabel, TextField } from "../../controls/TextField";

export const NAME_MAX = 40;
export const HEADLINE_MAX = 80;

interface Props {
  profile: Profile | null;
  // The account's name stands in until a profile is loaded.
  accountName: string;
  error: string | null;
  saving: boolean;
  onSave: (name: string, headline: string) => void;
}

export function ProfileForm({ profile, accountName, error, saving, onSave }: Props) {
  const savedName = profile?.name || accountName;
  const savedHeadline = profile?.headline ?? "";
  const [name, setName] = useState(savedName);
  const [headline, setHeadline] = useState(savedHeadline);
  const [saved, setSaved] = useState({ name: savedName, headline: savedHeadline });

  // A field follows the saved value while the person has not changed it: a new profile (a photo
  // chosen, a save) never throws away what they typed and did not save yet.
  if (saved.name !== savedName || saved.headline !== savedHeadline) {
    setSaved({ name: savedName, headline: savedHeadline });
    if (name === saved.name) setName(savedName);
    if (headline === saved.headline) setHeadline(savedHeadline);
  }

  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSave(name, headline);
  };

  return (
    <form className="space-y-2" onSubmit={submit}>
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
  );
}
