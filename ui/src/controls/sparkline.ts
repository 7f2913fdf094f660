// The path of the round-trip sparkline: the last 60 values, right-aligned in a 120 x 32 box.
export const SPARK_SLOTS = 60;

// null when fewer than two values are known: the view draws a dashed rule instead.
export function sparklinePath(values: readonly (number | null)[]): string | null {
  const kept = values.slice(-SPARK_SLOTS);
  const known = kept.filter((v): v is number => v !== null && Number.isFinite(v));
  if (known.length < 2) return null;
  const top = 1.15 * Math.max(...known) || 1;
  const n = kept.length;
  const parts: string[] = [];
  let pen = false;
  kept.forEach((v, i) => {
    if (v === null || !Number.isFinite(v)) {
      pen = false;
      return;
    }
    const slot = SPARK_SLOTS - n + i;
    const x = ((slot * 120) / 59).toFixed(1);
    const y = (31 - (v / top) * 30).toFixed(1);
    parts.push(`${pen ? "L" : "M"}${x} ${y}`);
    pen = true;
  });
  return parts.join(" ");
}
