// The two settings the interface keeps in the page's local storage: chosen device ids. An absent
// key means the computer's default device.

export const MIC_DEVICE_KEY = "vellora.micDevice";
export const CAMERA_DEVICE_KEY = "vellora.cameraDevice";

export function readSetting(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeSetting(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Storage that is unavailable or full drops the write; the choice still applies this time.
  }
}
