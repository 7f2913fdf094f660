// The folded chat window: a pill that opens the chat on a click and moves the window when dragged.
import { useRef } from "react";

import { startDragging } from "../../frame/bridge";
import { ChatIcon } from "../../controls/icons";

export const DRAG_FROM_PX = 4;

export function ChatPill({ unread, lit, onOpen }: { unread: number; lit: boolean; onOpen: () => void }) {
  const from = useRef<{ x: number; y: number } | null>(null);
  const moved = useRef(false);
  return (
    <div className="h-screen p-[6px]">
      <button
        type="button"
        data-lit={lit || undefined}
        title={unread > 0 ? `${unread} new in the chat. Drag to move it.` : "Open the chat. Drag to move it."}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          from.current = { x: e.screenX, y: e.screenY };
          moved.current = false;
        }}
        onPointerMove={(e) => {
          const start = from.current;
          if (!start || (e.buttons & 1) === 0) return;
          if (Math.hypot(e.screenX - start.x, e.screenY - start.y) >= DRAG_FROM_PX) {
            from.current = null;
            moved.current = true;
            startDragging().catch(() => {});
          }
        }}
        onPointerUp={() => {
          from.current = null;
        }}
        onClick={() => {
          const wasMoved = moved.current;
          moved.current = false;
          if (!wasMoved) onOpen();
        }}
        className="panel-bar flex h-11 w-full cursor-grab items-center justify-center gap-1.5 rounded-full bg-panel ring-1 ring-line hover:bg-ink active:cursor-grabbing"
      >
        <ChatIcon size={16} />
        <span className="text-xs font-semibold">Chat</span>
        {unread > 0 && <span className="min-w-5 rounded-full bg-mark px-1 text-[11px] text-on-mark">{unread}</span>}
      </button>
    </div>
  );
}
