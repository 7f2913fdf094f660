// Which device a control shows and sends, from the loaded list and the remembered choice.
import type { DeviceList, InputDevice } from "../api/types";

export interface DeviceWords {
  name: string;
  turnOff: string;
  turnOn: string;
  which: string;
}

export const MIC_WORDS: DeviceWords = { name: "Microphone", turnOff: "Mute", turnOn: "Unmute", which: "Which microphone" };
export const CAMERA_WORDS: DeviceWords = { name: "Camera", turnOff: "Turn off", turnOn: "Turn on", which: "Which camera" };

// What a presentation gets for one kind of device.
export interface DeviceControls {
  on: boolean;
  onChange: (on: boolean) => void;
  found: DeviceList | null;
  device: string | null;
  onDevice: (device: string | null) => void;
}

// Before the list arrives the device is assumed to be there.
export function usable(list: DeviceList | null): boolean {
  return list === null || list.devices.length > 0;
}

// A remembered device that is not plugged in now falls back to the computer's default.
export function resolvedChoice(list: DeviceList | null, choice: string | null): string | null {
  if (choice === null || list === null) return choice;
  return list.devices.some((d) => d.id === choice) ? choice : null;
}

export function shownDevice(list: DeviceList | null, choice: string | null): InputDevice | null {
  if (list === null) return null;
  const id = resolvedChoice(list, choice);
  return list.devices.find((d) => d.id === id) ?? list.devices.find((d) => d.default) ?? list.devices[0] ?? null;
}

export function shownOn(c: Pick<DeviceControls, "on" | "found">): boolean {
  return c.on && usable(c.found);
}

// A failed listing becomes an empty list carrying the failure's text.
export function listOrError(p: Promise<DeviceList>): Promise<DeviceList> {
  return p.then(
    (l) => ({ devices: Array.isArray(l?.devices) ? l.devices : [], error: l?.error ?? null }),
    (e) => ({ devices: [], error: String(e) }),
  );
}
