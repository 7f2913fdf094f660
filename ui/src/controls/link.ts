// Connection level and bitrate wording of the live views.
import type { StreamStats } from "../api/types";

export type Level = 0 | 1 | 2 | 3 | 4;

export const LEVELS: Record<Level, { name: string; text: string; bar: string | null }> = {
  0: { name: "offline", text: "text-muted", bar: null },
  1: { name: "poor", text: "text-live", bar: "bg-live" },
  2: { name: "fair", text: "text-warn", bar: "bg-warn" },
  3: { name: "good", text: "text-good", bar: "bg-good" },
  4: { name: "excellent", text: "text-good", bar: "bg-good" },
};

// 1 (poor) to 4 (excellent). Never 0: the views show "offline" themselves when there is no sample.
// A sample without a send rate counts as keeping up.
export function linkLevel(sample: Partial<StreamStats>): Exclude<Level, 0> {
  const rtt = sample.rtt_ms ?? 0;
  const loss = sample.loss ?? 0;
  const send = sample.send_bps;
  const bitrate = sample.bitrate_bps ?? 0;
  const ratio = send != null && send !== 0 && bitrate > 0 ? send / bitrate : Infinity;
  if (rtt > 400 || loss > 0.1 || ratio < 1) return 1;
  if (rtt > 200 || loss > 0.05 || ratio < 1.2) return 2;
  if (rtt > 100 || loss > 0.02 || ratio < 1.5) return 3;
  return 4;
}

// Decimal units: kilobits rounded below a megabit, megabits with one decimal from there on.
export function bitrateText(bps: number | null | undefined): string {
  if (bps == null || !Number.isFinite(bps)) return "\u2013";
  if (bps >= 1_000_000) return `${(bps / 1_000_000).toFixed(1)} Mb/s`;
  return `${Math.round(bps / 1000)} kb/s`;
}
