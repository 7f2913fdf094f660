// Viewers' pointers on a pointer sheet: how visible one is by age, and how one is drawn.

// Opacity by milliseconds since the pointer's last position; null once it is forgotten.
export function pointerAlpha(age: number): number | null {
  if (age > 5000) return null;
  if (age > 3800) return Math.max(0, (5000 - age) / 1200);
  return 1;
}

const LABEL_FONT = '"Atkinson Hyperlegible Next Variable", system-ui, sans-serif';

export function drawPointer(
  ctx: CanvasRenderingContext2D,
  x: number,
  y: number,
  name?: string | null,
  alpha = 1,
  scale = 1,
  width?: number,
): void {
  ctx.save();
  ctx.globalAlpha = alpha;
  ctx.beginPath();
  ctx.arc(x, y, 7 * scale, 0, Math.PI * 2);
  ctx.fillStyle = "#ffe14d";
  ctx.fill();
  ctx.lineWidth = 2 * scale;
  ctx.strokeStyle = "rgba(15, 76, 92, 0.9)";
  ctx.stroke();
  if (name) {
    ctx.font = `${Math.round(12 * scale)}px ${LABEL_FONT}`;
    ctx.textBaseline = "middle";
    const p = 6 * scale;
    const w = ctx.measureText(name).width + 2 * p;
    let left = x + 11 * scale;
    if (width !== undefined && left + w > width) left = x - 11 * scale - w;
    const top = y - 9 * scale;
    ctx.beginPath();
    ctx.roundRect(left, top, w, 18 * scale, 4 * scale);
    ctx.fillStyle = "rgba(15, 76, 92, 0.92)";
    ctx.fill();
    ctx.fillStyle = "#fff";
    ctx.fillText(name, left + p, top + 9 * scale);
  }
  ctx.restore();
}
