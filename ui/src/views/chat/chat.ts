// The chat window's rules: sizes, file labels, upload names and the feed's order and grouping.
import type { SharedFile } from "../../api/types";
import type { ChatMessage } from "../../room/types";

export function fileSizeText(n: number): string {
  if (n < 1000) return `${n} B`;
  if (n < 1_000_000) return `${Math.round(n / 1000)} KB`;
  const m = n / 1_000_000;
  if (m >= 1000) return `${(m / 1000).toFixed(1)} GB`;
  if (m < 10) return `${m.toFixed(1)} MB`;
  return `${Math.round(m)} MB`;
}

// The extension of one to five letters or digits, upper-cased and cut to four characters.
export function fileLabel(name: string): string | null {
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(name);
  return m ? m[1].toUpperCase().slice(0, 4) : null;
}

// The last part of a path after "/" or "\", or the whole path when that part is empty.
export function uploadName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last === "" ? path : last;
}

export function downloadsText(f: Pick<SharedFile, "size" | "downloads">): string {
  const size = fileSizeText(f.size);
  if (f.downloads === 1) return `${size} · 1 download`;
  if (f.downloads > 1) return `${size} · ${f.downloads} downloads`;
  return size;
}

export type FeedEntry = { kind: "message"; message: ChatMessage; continued: boolean } | { kind: "file"; file: SharedFile };

const GROUP_S = 300;

// Messages then files, pinned first and then oldest first; a stable sort keeps messages before
// files on equal keys. A message continues the one before it from the same writer, pinned alike,
// within five minutes.
export function buildFeed(messages: readonly ChatMessage[], files: readonly SharedFile[]): FeedEntry[] {
  type Keyed = { pinned: boolean; time: number; entry: FeedEntry };
  const keyed: Keyed[] = [
    ...messages.map((m) => ({ pinned: m.pinned, time: m.created_at, entry: { kind: "message", message: m, continued: false } as FeedEntry })),
    ...files.map((f) => ({ pinned: false, time: f.created_at ?? 0, entry: { kind: "file", file: f } as FeedEntry })),
  ];
  keyed.sort((a, b) => Number(b.pinned) - Number(a.pinned) || a.time - b.time);
  const out = keyed.map((k) => k.entry);
  for (let i = 1; i < out.length; i++) {
    const e = out[i];
    const prev = out[i - 1];
    if (e.kind !== "message" || prev.kind !== "message") continue;
    const a = prev.message;
    const b = e.message;
    e.continued = a.name === b.name && a.host === b.host && a.pinned === b.pinned && Math.abs(a.created_at - b.created_at) < GROUP_S;
  }
  return out;
}

export function viewerCount(messages: readonly ChatMessage[]): number {
  return messages.filter((m) => !m.host).length;
}
