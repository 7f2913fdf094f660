// What a pointer sheet draws: viewers' pointers on this screen and the reactions rising from
// the bottom edge, as plain state that the drawing loop reads every frame.
import { cutLabel } from "../../room/messages";
import type { RoomMessage } from "../../room/types";

export const RISE_MS = 3200;
export const REACTIONS_KEPT = 16;

export interface SheetPointer {
  name: string;
  x: number;
  y: number;
  at: number;
}

export interface Reaction {
  emoji: string;
  name: string;
  from: number;
  drift: number;
  at: number;
}

export class Sheet {
  readonly pointers = new Map<string, SheetPointer>();
  reactions: Reaction[] = [];

  constructor(
    private readonly broadcast: string,
    private readonly random: () => number = Math.random,
  ) {}

  handle(m: RoomMessage, now: number): void {
    if (m.type === "pointer") {
      if (m.broadcast !== "" && m.broadcast !== this.broadcast) return;
      if (m.x === null || m.y === null) this.pointers.delete(m.id);
      else this.pointers.set(m.id, { name: m.name, x: m.x, y: m.y, at: now });
    } else if (m.type === "reaction") {
      this.reactions = [
        ...this.reactions.slice(-(REACTIONS_KEPT - 1)),
        { emoji: m.emoji, name: m.name, from: 0.12 + 0.76 * this.random(), drift: 0.04 * (2 * this.random() - 1), at: now },
      ];
    } else if (m.type === "policy" && m.pointing !== true) {
      this.pointers.clear();
    }
  }

  empty(): boolean {
    return this.pointers.size === 0 && this.reactions.length === 0;
  }
}

export interface ReactionPlace {
  x: number;
  y: number;
  alpha: number;
  size: number;
}

// Where a reaction of the given age stands on a W x H canvas at pixel ratio r.
export function reactionPlace(r: Reaction, age: number, W: number, H: number, ratio: number): ReactionPlace {
  const t = age / RISE_MS;
  const e = 1 - (1 - t) ** 3;
  const alpha = t < 0.1 ? t / 0.1 : t > 0.7 ? 1 - (t - 0.7) / 0.3 : 1;
  return { x: (r.from + r.drift * e) * W, y: H - e * H * 0.88 - 40 * ratio, alpha, size: 0.4 + Math.min(1, t / 0.1) * 0.6 };
}

const LABEL_FONT = '"Atkinson Hyperlegible Next Variable", system-ui, sans-serif';

export function drawReaction(ctx: CanvasRenderingContext2D, x: number, y: number, emoji: string, name: string, alpha: number, scale: number): void {
  ctx.save();
  ctx.globalAlpha = Math.min(1, Math.max(0, alpha));
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.shadowColor = "rgba(0, 0, 0, 0.45)";
  ctx.shadowBlur = 6 * scale;
  ctx.shadowOffsetY = 2 * scale;
  ctx.font = `${Math.round(34 * scale)}px system-ui, "Segoe UI Emoji", sans-serif`;
  ctx.fillText(emoji, x, y);
  ctx.shadowBlur = 0;
  ctx.shadowOffsetY = 0;
  ctx.font = `${Math.round(12 * scale)}px ${LABEL_FONT}`;
  const label = cutLabel(name);
  const p = 7 * scale;
  const w = ctx.measureText(label).width + 2 * p;
  const h = 18 * scale;
  const top = y + 24 * scale;
  ctx.beginPath();
  ctx.roundRect(x - w / 2, top, w, h, 4 * scale);
  ctx.fillStyle = "rgba(15, 76, 92, 0.92)";
  ctx.fill();
  ctx.fillStyle = "#ffffff";
  ctx.fillText(label, x, top + h / 2);
  ctx.restore();
}
