// A page with the file's extension on it.
import type { SharedFile } from "../../api/types";
import { downloadsText, fileLabel } from "./chat";

export function FileIcon({ name, size = 28 }: { name: string; size?: number }) {
  const label = fileLabel(name);
  return (
    <svg aria-hidden="true" width={size} height={size} viewBox="0 0 32 32" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" className="shrink-0">
      <path d="M7 3.5h12l7 6.5v18.5H7z" />
      <path d="M19 3.5V10h7" />
      {label && (
        <text x="16.5" y="22" textAnchor="middle" fontWeight="700" letterSpacing="-0.03em" fontSize={label.length === 4 ? 7 : 8.5} fill="currentColor" stroke="none">
          {label}
        </text>
      )}
    </svg>
  );
}

// The name and the size-and-downloads line of a shared file.
export function FileLines({ file }: { file: SharedFile }) {
  return (
    <div className="min-w-0 flex-1">
      <p title={file.name} className="truncate text-sm font-semibold">
        {file.name}
      </p>
      <p className="text-[11px] text-muted">{downloadsText(file)}</p>
    </div>
  );
}
