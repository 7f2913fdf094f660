// The raised-hands chime of the main window: a hand that goes up chimes once, and hands raised
// within 1.5 s of a chime make no sound of their own.
import type { RoomMessage } from "./types";

export const CHIME_GAP_MS = 1500;

export class HandWatch {
  private up = new Set<string>();
  private last = -Infinity;

  constructor(
    private readonly play: () => void,
    private readonly now: () => number = () => performance.now(),
  ) {}

  see(m: RoomMessage): void {
    switch (m.type) {
      case "roster":
        this.up = new Set(m.people.filter((p) => p.hand !== null).map((p) => p.id));
        break;
      case "join":
      case "update":
        if (m.person.hand === null) this.up.delete(m.person.id);
        else if (!this.up.has(m.person.id)) {
          this.up.add(m.person.id);
          const t = this.now();
          if (t - this.last > CHIME_GAP_MS) {
            this.last = t;
            this.play();
          }
        }
        break;
      case "leave":
        this.up.delete(m.id);
        break;
      default:
        break;
    }
  }
}

let context: AudioContext | null = null;

// Two short sine tones; any failure of audio output is ignored.
export function playChime(): void {
  try {
    context ??= new AudioContext();
    const ctx = context;
    void ctx.resume().catch(() => {});
    const start = ctx.currentTime + 0.02;
    [880, 1318.5].forEach((freq, i) => {
      const t = start + i * 0.13;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(0.16, t + 0.01);
      gain.gain.exponentialRampToValueAtTime(0.0008, t + 0.22);
      osc.connect(gain).connect(ctx.destination);
      osc.start(t);
      osc.stop(t + 0.25);
    });
  } catch {
    // No audio output: the list still shows the hand.
  }
}
