// The chat window of a live session: the room's chat with the shared files in one timeline, the
// composer, the files tab with uploads, and the folded pill. Messages, names and file names are
// outside input and are only ever rendered as text.
import { useEffect, useRef, useState } from "react";

import { api } from "../../api";
import type { LiveInfo } from "../../api/types";
import { useClock } from "../../controls/clock";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { LineIcon } from "../../controls/icons";
import { DRAG_REGION } from "../../frame/bridge";
import { useRoom } from "../../room/watch";
import { useFollowedSession } from "../panel/follow";
import { viewerCount } from "./chat";
import { ChatComposer, ChatFeed } from "./ChatFeed";
import { ChatPill } from "./ChatPill";
import { FilesTab } from "./FilesTab";
import { useSharedFiles } from "./sharedFiles";

const drag = { [DRAG_REGION]: "" };
export const LIT_MS = 4000;

export function ChatWindow() {
  const [followed] = useFollowedSession(false);
  if (!followed.info) return null;
  return <SessionChat key={followed.info.id} info={followed.info} />;
}

function SessionChat({ info }: { info: LiveInfo }) {
  const { room, send } = useRoom(info);
  const shared = useSharedFiles(info.id);
  const now = useClock(5000);
  const [open, setOpen] = useState(true);
  const [tab, setTab] = useState<"chat" | "files">("chat");
  const [seen, setSeen] = useState(0);
  const [litSince, setLitSince] = useState<number | null>(null);
  const lit = litSince !== null;
  const viewers = viewerCount(room.chat.messages);
  const unread = open ? 0 : Math.max(0, viewers - seen);

  const fold = () => {
    setSeen(viewers);
    setOpen(false);
    api.fold_chat({ open: false }).catch(() => {});
  };
  const unfold = () => {
    setOpen(true);
    api.fold_chat({ open: true }).catch(() => {});
  };

  // A growing viewer count lights the window until 4 s after it last grew; the first count after
  // the history never does. The timer follows the lighting alone, so a count that drops meanwhile
  // (a message removed) neither cuts it short nor leaves the window lit.
  const lastCount = useRef<number | null>(null);
  const { loaded } = room.chat;
  useEffect(() => {
    if (!loaded) return;
    const before = lastCount.current;
    lastCount.current = viewers;
    if (before !== null && viewers > before) setLitSince(Date.now());
  }, [loaded, viewers]);
  useEffect(() => {
    if (litSince === null) return;
    const timer = setTimeout(() => setLitSince(null), LIT_MS);
    return () => clearTimeout(timer);
  }, [litSince]);

  // New uploads bring the files tab forward, unfolding the window.
  const uploadCount = shared.uploads.length;
  const lastUploads = useRef(uploadCount);
  const openRef = useRef(open);
  useEffect(() => {
    openRef.current = open;
  });
  useEffect(() => {
    const grew = uploadCount > lastUploads.current;
    lastUploads.current = uploadCount;
    if (!grew) return;
    setTab("files");
    if (!openRef.current) {
      setOpen(true);
      api.fold_chat({ open: true }).catch(() => {});
    }
  }, [uploadCount]);

  if (!open) return <ChatPill unread={unread} lit={lit} onOpen={unfold} />;

  const fileCount = shared.files?.length ?? 0;
  const messageCount = room.chat.messages.length;
  const tabButton = (key: "chat" | "files", label: string, count: number) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === key}
      onClick={() => setTab(key)}
      className={cx("h-8 rounded-full px-3 text-sm font-semibold", tab === key ? "bg-track text-fg" : "text-muted hover:bg-raise hover:text-fg", FOCUS_RING)}
    >
      {label}
      {count > 0 && <span className="font-normal opacity-70"> {count}</span>}
    </button>
  );

  return (
    <div className="h-screen p-[6px]">
      <div
        data-lit={lit || undefined}
        className="panel-bar relative flex h-full flex-col overflow-hidden rounded-2xl bg-panel text-fg ring-1 ring-line"
      >
        <div {...drag} className="flex items-center gap-1 border-b border-line px-2 py-1.5">
          <div role="tablist" aria-label="Chat and files" className="flex gap-1">
            {tabButton("chat", "Chat", messageCount)}
            {tabButton("files", "Files", fileCount)}
          </div>
          <span {...drag} className="h-8 flex-1" />
          {tab === "chat" && (
            <label className="flex items-center gap-1.5 text-xs text-muted">
              Viewers can write
              <input type="checkbox" className="accent-accent" checked={room.chat.enabled} onChange={(e) => send({ type: "chat_enabled", on: e.target.checked })} />
            </label>
          )}
          <button type="button" title="Fold the chat away" aria-label="Fold the chat away" onClick={fold} className={cx("inline-flex h-8 w-8 items-center justify-center rounded-full hover:bg-raise", FOCUS_RING)}>
            <LineIcon />
          </button>
        </div>
        {tab === "chat" ? (
          <>
            <ChatFeed chat={room.chat} files={shared.files ?? []} now={now} send={send} />
            <ChatComposer send={send} onChoose={shared.choose} />
          </>
        ) : (
          <FilesTab shared={shared} />
        )}
        {shared.dropping && (
          <div className="pointer-events-none absolute inset-[6px] flex items-center justify-center rounded-xl border-2 border-dashed border-accent bg-panel/90 font-semibold">
            Let go to share with everyone
          </div>
        )}
      </div>
    </div>
  );
}
