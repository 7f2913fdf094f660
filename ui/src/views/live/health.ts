// What the live view says about the stream: the health line, the running time, the frame rate,
// the connection figures and the state of credential protection. Pure, so the rules are tested
// apart from the view.
import type { Redaction, StreamStats } from "../../api/types";
import { linkLevel, type Level } from "../../controls/link";

export type Tone = "muted" | "live" | "warn" | "fg";

export interface HealthLine {
  tone: Tone;
  text: string;
  attention: boolean;
}

export interface HealthInput {
  connected: boolean;
  paused: boolean;
  recording: boolean;
  latest: StreamStats | null;
  // Why the relay cannot be reached while connecting, and the line that says so.
  trouble?: string | null;
}

// Why the stream is not reaching its relay, as the back end said it, and when it tries again.
export interface RelayTrouble {
  message: string;
  retryAt: number;
}

export function troubleLine(trouble: RelayTrouble, now: number): string {
  const s = Math.ceil((trouble.retryAt - now) / 1000);
  return `${trouble.message.replace(/\.$/, "")}. ${s > 0 ? `Trying again in ${s} s.` : "Trying again now."}`;
}

// A "connecting" status that carries a reason is the relay out of reach; without one the
// connection is on its way.
export function troubleOf(status: { state: string; message?: string | null; retry_in_ms?: number | null }, now: number): RelayTrouble | null {
  if (status.state !== "connecting" || !status.message) return null;
  return { message: status.message, retryAt: now + Math.max(0, status.retry_in_ms ?? 0) };
}

export function levelOf(latest: StreamStats | null, connected: boolean): Level {
  return latest && connected ? linkLevel(latest) : 0;
}

export function healthLine({ connected, paused, recording, latest, trouble = null }: HealthInput): HealthLine {
  // The live bar says the trouble whole beside its state, so the health button need not.
  if (!connected) return trouble ? { tone: "warn", text: trouble, attention: false } : { tone: "muted", text: "Connecting\u2026", attention: false };
  if (paused) return { tone: "muted", text: "Paused. Viewers see a still frame.", attention: false };
  const level = levelOf(latest, connected);
  if (level === 1) return { tone: "live", text: "Poor connection. The picture may freeze.", attention: true };
  if (level === 2) return { tone: "warn", text: "Slow connection.", attention: true };
  if (latest?.fps_limited === true) return { tone: "warn", text: "Computer busy. Motion is less smooth.", attention: true };
  if (latest?.watching === true) return { tone: "fg", text: "All good.", attention: false };
  if (recording) return { tone: "muted", text: "Starting the replay\u2026", attention: false };
  return { tone: "muted", text: "Waiting for people.", attention: false };
}

export const TONE_CLASS: Record<Tone, string> = { muted: "text-muted", live: "text-live", warn: "text-warn", fg: "text-fg" };

const two = (n: number) => String(n).padStart(2, "0");

export function elapsedText(since: number, now: number): string {
  const s = Math.max(0, Math.floor((now - since) / 1000));
  const h = Math.floor(s / 3600);
  const mm = two(Math.floor((s % 3600) / 60));
  const ss = two(s % 60);
  return h > 0 ? `${h}:${mm}:${ss}` : `${mm}:${ss}`;
}

export function frameRate(latest: StreamStats | null, connected: boolean, paused: boolean): number | null {
  if (!connected || paused) return null;
  return latest?.fps ?? null;
}

export function delayOf(latest: StreamStats | null): number | null {
  return latest?.rtt_ms == null ? null : Math.round(latest.rtt_ms);
}

export function lossText(loss: number | null | undefined): string {
  return loss == null ? "\u2013" : `${(loss * 100).toFixed(1)}%`;
}

export interface Credentials {
  available: boolean;
  checked: boolean;
  failing: boolean;
  tip: string;
  note: string;
  noteWarn: boolean;
}

// The switch shows what the stream reports: unavailable disables it, failing keeps it checked
// but says that changes are held back.
export function credentials(redact: boolean, status: Redaction | undefined): Credentials {
  const available = status !== "unavailable";
  const checked = redact && available;
  const failing = checked && status === "failing";
  const tip = !available
    ? "Not available on this computer"
    : failing
      ? "Can't read your screen. Changes are held back."
      : "Covers keys, passwords and card numbers";
  const note = !available
    ? "Not available on this computer."
    : redact && status === "failing"
      ? "Can't read your screen, so changes are held back. Turn this off to share as is."
      : "Beta: it can miss things.";
  return { available, checked, failing, tip, note, noteWarn: available && redact && status === "failing" };
}
