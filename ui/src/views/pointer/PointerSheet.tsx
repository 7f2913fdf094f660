// The transparent sheet over a shared display: viewers' pointers on this screen and their
// reactions, drawn on one canvas that takes no pointer input.
import { useEffect, useRef } from "react";

import { api } from "../../api";
import { drawPointer, pointerAlpha } from "../../controls/pointer";
import { connectRoom } from "../../room/connect";
import type { RoomConnection } from "../../room/types";
import { drawReaction, reactionPlace, RISE_MS, Sheet } from "./sheet";

export const RETRY_MS = 500;

export function PointerSheet({ broadcast }: { broadcast: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    let cancelled = false;
    let retry: ReturnType<typeof setTimeout> | null = null;
    let room: RoomConnection | null = null;
    const sheet = new Sheet(broadcast);

    const ask = () => {
      api.live_info().then(
        (info) => settle(info),
        () => settle(null),
      );
    };
    const settle = (info: Awaited<ReturnType<typeof api.live_info>> | null) => {
      if (cancelled) return;
      if (!info) {
        retry = setTimeout(ask, RETRY_MS);
        return;
      }
      room = connectRoom(info, (m) => sheet.handle(m, performance.now()));
    };
    ask();

    let frame = 0;
    const draw = () => {
      frame = requestAnimationFrame(draw);
      const el = canvas.current;
      const ctx = el?.getContext("2d");
      if (!el || !ctx) return;
      const r = window.devicePixelRatio || 1;
      const W = Math.round(window.innerWidth * r);
      const H = Math.round(window.innerHeight * r);
      if (el.width !== W || el.height !== H) {
        el.width = W;
        el.height = H;
      }
      ctx.clearRect(0, 0, W, H);
      if (sheet.empty()) return;
      const now = performance.now();
      sheet.reactions = sheet.reactions.filter((x) => now - x.at < RISE_MS);
      for (const x of sheet.reactions) {
        const at = reactionPlace(x, now - x.at, W, H, r);
        drawReaction(ctx, at.x, at.y, x.emoji, x.name, at.alpha, r * at.size);
      }
      for (const [id, p] of sheet.pointers) {
        const alpha = pointerAlpha(now - p.at);
        if (alpha === null) {
          sheet.pointers.delete(id);
          continue;
        }
        drawPointer(ctx, p.x * W, p.y * H, p.name, alpha, r, W);
      }
    };
    frame = requestAnimationFrame(draw);

    return () => {
      cancelled = true;
      if (retry !== null) clearTimeout(retry);
      cancelAnimationFrame(frame);
      room?.close();
    };
  }, [broadcast]);
  return <canvas ref={canvas} aria-hidden="true" className="pointer-events-none fixed inset-0 h-screen w-screen" />;
}
