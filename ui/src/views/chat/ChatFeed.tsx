// The chat tab: the timeline of messages and shared files, and the composer.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { api } from "../../api";
import type { SharedFile } from "../../api/types";
import { InitialsAvatar } from "../../controls/Avatars";
import { cx } from "../../controls/cx";
import { FOCUS_RING } from "../../controls/focus";
import { ArrowUpIcon, BinIcon, PaperclipIcon, PinIcon } from "../../controls/icons";
import type { ChatMessage, RoomCommand, RoomState } from "../../room/types";
import { ageText } from "../audience/audience";
import { buildFeed } from "./chat";
import { FileIcon, FileLines } from "./FileIcon";

export const NOT_LIVE = "Couldn't send: you're not live.";

export function ChatFeed({ chat, files, now, send }: { chat: RoomState["chat"]; files: SharedFile[]; now: number; send: (c: RoomCommand) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const feed = buildFeed(chat.messages, files);
  const count = feed.length;
  useLayoutEffect(() => {
    if (box.current && count > 0) box.current.scrollTop = box.current.scrollHeight;
  }, [count, chat.messages.length, files.length]);
  if (!chat.loaded) return <p className="flex-1 p-3 text-xs text-muted">Loading the chat…</p>;
  if (count === 0) {
    return (
      <div className="flex flex-1 flex-col items-center justify-center p-3 text-center">
        <span aria-hidden="true" className="text-3xl">
          💬
        </span>
        <p className="text-sm font-semibold">No messages yet</p>
        <p className="text-xs text-muted">Questions from viewers show up here.</p>
      </div>
    );
  }
  return (
    <div ref={box} className="flex min-h-0 flex-1 flex-col overflow-y-auto p-3">
      <div className="flex-1" />
      <ol>
        {feed.map((e) =>
          e.kind === "file" ? (
            <li key={`f-${e.file.id}`} className="mt-3">
              <p className="mb-1 text-center text-[11px] text-muted">You shared a file · {ageText((e.file.created_at ?? 0) * 1000, now)}</p>
              <div className="flex items-center gap-2 rounded-lg border border-line bg-ink p-2">
                <FileIcon name={e.file.name} />
                <FileLines file={e.file} />
              </div>
            </li>
          ) : (
            <ChatBubble key={e.message.id} message={e.message} continued={e.continued} now={now} send={send} />
          ),
        )}
      </ol>
    </div>
  );
}

function ChatBubble({ message: m, continued, now, send }: { message: ChatMessage; continued: boolean; now: number; send: (c: RoomCommand) => void }) {
  const mine = m.host;
  const action = cx("inline-flex h-6 w-6 items-center justify-center rounded-full text-muted hover:bg-raise", FOCUS_RING);
  return (
    <li className={cx("group flex items-end gap-1.5", continued ? "mt-[2px]" : "mt-3", mine && "flex-row-reverse")}>
      {!mine && (continued ? <span className="w-7 shrink-0" /> : <InitialsAvatar name={m.name} />)}
      <div className={cx("flex max-w-[82%] min-w-0 flex-col", mine && "items-end")}>
        {!continued && (
          <p className="mb-0.5 flex items-baseline gap-1 text-[11px] text-muted">
            {m.pinned && <span className="font-semibold text-fg">Pinned ·</span>}
            {!mine && <span className="max-w-40 truncate text-xs font-semibold text-fg">{m.name}</span>}
            <span>{ageText(m.created_at * 1000, now)}</span>
          </p>
        )}
        <div
          className={cx(
            "rounded-2xl px-3 py-1.5 text-sm break-words whitespace-pre-wrap select-text",
            mine ? "rounded-br-sm bg-accent text-on-accent" : "rounded-bl-sm bg-track",
            continued && (mine ? "rounded-tr-sm" : "rounded-tl-sm"),
            m.pinned && "ring-1 ring-mark",
          )}
        >
          {m.quote && <p className={cx("mb-1 border-l-2 border-mark pl-2 text-xs", mine ? "text-on-accent/80" : "text-muted")}>{m.quote}</p>}
          {m.body}
        </div>
      </div>
      <div className="flex opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
        <button type="button" title={m.pinned ? "Unpin" : "Pin to the top"} aria-label={m.pinned ? "Unpin" : "Pin to the top"} onClick={() => send({ type: "chat_pin", id: m.id, pinned: !m.pinned })} className={action}>
          <PinIcon filled={m.pinned} size={13} />
        </button>
        <button type="button" title="Delete" aria-label="Delete" onClick={() => send({ type: "chat_remove", id: m.id })} className={cx(action, "hover:text-live")}>
          <BinIcon size={13} />
        </button>
      </div>
    </li>
  );
}

export function ChatComposer({ send, onChoose }: { send: (c: RoomCommand) => void; onChoose: () => void }) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(112, Math.max(32, el.scrollHeight))}px`;
  }, [text]);
  const empty = text.trim() === "";
  const submit = () => {
    const body = text.trim();
    if (body === "") return;
    api.chat_moment().then(
      (moment) => {
        if (!moment) {
          setError(NOT_LIVE);
          return;
        }
        send({ type: "chat_send", body, broadcast: moment.broadcast, stream_ms: moment.stream_ms });
        setText("");
        setError(null);
      },
      () => setError(NOT_LIVE),
    );
  };
  return (
    <div className="border-t border-line p-2">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
        className="flex items-end gap-1 rounded-2xl bg-ink p-1 ring-1 ring-line focus-within:ring-accent"
      >
        <button type="button" title="Share a file" aria-label="Share a file" onClick={onChoose} className={cx("inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full text-muted hover:bg-raise", FOCUS_RING)}>
          <PaperclipIcon />
        </button>
        <textarea
          ref={field}
          rows={1}
          maxLength={1000}
          value={text}
          placeholder="Message everyone"
          aria-label="Message everyone"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              submit();
            }
          }}
          className="max-h-28 min-h-8 flex-1 resize-none bg-transparent px-1 py-1.5 text-sm outline-none"
        />
        <button
          type="submit"
          title="Send"
          aria-label="Send"
          disabled={empty}
          className={cx("inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent text-on-accent hover:bg-accent-hover disabled:bg-transparent disabled:text-muted", FOCUS_RING)}
        >
          <ArrowUpIcon />
        </button>
      </form>
      {error && <p className="mt-1 text-xs text-live">{error}</p>}
    </div>
  );
}
