// The profile photo with its buttons: add or change it from a file, or remove it.
import { useRef } from "react";

import { PhotoAvatar } from "../../controls/Avatars";
import { Button } from "../../controls/Button";

interface Props {
  photo: string | null;
  busy: boolean;
  // No profile loaded yet: a new photo would have nothing to stand on.
  disabled: boolean;
  onChoose: (file: File) => void;
  onRemove: () => void;
}

export function PhotoPicker({ photo, busy, disabled, onChoose, onRemove }: Props) {
  const fileInput = useRef<HTMLInputElement>(null);

  const chosen = () => {
    const input = fileInput.current;
    const file = input?.files?.[0];
    // Cleared so that choosing the same file again counts as a new choice.
    if (input) input.value = "";
    if (file) onChoose(file);
  };

  return (
    <div className="flex items-center gap-3">
      <PhotoAvatar photo={photo} size={64} className={busy ? "opacity-50" : undefined} />
      <div className="space-y-1">
        <div className="flex gap-2">
          <Button size="sm" tone="quiet" disabled={busy || disabled} onClick={() => fileInput.current?.click()}>
            {busy ? "Saving\u2026" : photo ? "Change photo" : "Add a photo"}
          </Button>
          {photo && !busy && (
            <Button size="sm" tone="bare" onClick={onRemove}>
              Remove
            </Button>
          )}
        </div>
        <p className="text-xs text-muted">The middle of the picture, cut square.</p>
        <input ref={fileInput} type="file" hidden accept="image/jpeg,image/png,image/webp" data-testid="photo-input" onChange={chosen} />
      </div>
    </div>
  );
}
