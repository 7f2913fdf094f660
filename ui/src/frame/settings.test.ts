import { afterEach, describe, expect, it, vi } from "vitest";

import { MIC_DEVICE_KEY, readSetting, writeSetting } from "./settings";

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
});

describe("settings", () => {
  it("stores a device and removes the key for the default", () => {
    writeSetting(MIC_DEVICE_KEY, "usb-mic");
    expect(readSetting(MIC_DEVICE_KEY)).toBe("usb-mic");
    writeSetting(MIC_DEVICE_KEY, null);
    expect(window.localStorage.getItem(MIC_DEVICE_KEY)).toBeNull();
  });

  it("reads throwing storage as absent and drops writes silently", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(readSetting(MIC_DEVICE_KEY)).toBeNull();
    expect(() => writeSetting(MIC_DEVICE_KEY, "x")).not.toThrow();
  });
});
