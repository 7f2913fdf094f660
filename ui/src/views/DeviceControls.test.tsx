import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { DeviceList } from "../api/types";
import { DevicePill, DeviceSelect, DeviceToggle, toggleTip } from "./DeviceControls";
import { CAMERA_WORDS, MIC_WORDS, type DeviceControls } from "./devices";

function controls(found: DeviceList | null, over: Partial<DeviceControls> = {}): DeviceControls {
  return { on: true, onChange: vi.fn(), found, device: null, onDevice: vi.fn(), ...over };
}

afterEach(cleanup);

describe("device controls", () => {
  it.each([
    [controls({ devices: [{ id: "a", name: "A" }] }), MIC_WORDS, "Microphone on. Click to mute."],
    [controls({ devices: [{ id: "a", name: "A" }] }, { on: false }), MIC_WORDS, "Microphone off. Click to unmute."],
    [controls({ devices: [{ id: "a", name: "A" }] }), CAMERA_WORDS, "Camera on. Click to turn off."],
    [controls({ devices: [{ id: "a", name: "A" }] }, { on: false }), CAMERA_WORDS, "Camera off. Click to turn on."],
    [controls({ devices: [] }), MIC_WORDS, "No microphone found."],
    [controls({ devices: [], error: "no sound server" }), MIC_WORDS, "no sound server"],
    [controls(null), MIC_WORDS, "Microphone on. Click to mute."],
  ])("toggle tip %#", (c, words, tip) => {
    expect(toggleTip(c, words)).toBe(tip);
  });

  it("an empty list disables the switch, still reachable by keyboard, and shows it off", () => {
    const c = controls({ devices: [] });
    render(
      <>
        <DevicePill controls={c} words={MIC_WORDS} />
        <DeviceToggle controls={c} words={CAMERA_WORDS} />
      </>,
    );
    for (const name of ["Microphone", "Camera"]) {
      const sw = screen.getByRole("switch", { name }) as HTMLButtonElement;
      expect(sw.disabled).toBe(false);
      expect(sw.getAttribute("aria-disabled")).toBe("true");
      expect(sw.getAttribute("aria-checked")).toBe("false");
      fireEvent.click(sw);
    }
    expect(c.onChange).not.toHaveBeenCalled();
    expect(screen.getByRole("switch", { name: "Microphone" }).getAttribute("title")).toBe("Microphone off");
    expect(screen.getByText("No microphone found")).toBeTruthy();
  });

  it("before the lists arrive the switch works and no device is named", () => {
    const c = controls(null);
    const { container } = render(<DeviceToggle controls={c} words={CAMERA_WORDS} />);
    fireEvent.click(screen.getByRole("switch", { name: "Camera" }));
    expect(c.onChange).toHaveBeenCalledWith(false);
    render(<DeviceSelect controls={c} words={CAMERA_WORDS} />);
    expect(container.textContent).toBe("Camera on");
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it("one device is named as text; two or more make a select whose first option is the default", () => {
    render(<DeviceSelect controls={controls({ devices: [{ id: "a", name: "Desk mic" }] })} words={MIC_WORDS} />);
    expect(screen.getByText("Desk mic").getAttribute("title")).toBe("Desk mic");

    const c = controls({ devices: [{ id: "a", name: "Webcam" }, { id: "b", name: "Dock cam" }] }, { device: "gone" });
    render(<DeviceSelect controls={c} words={CAMERA_WORDS} />);
    const select = screen.getByRole("combobox", { name: "Which camera" }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual(["Computer's default", "Webcam", "Dock cam"]);
    expect(select.value).toBe("");
    fireEvent.change(select, { target: { value: "b" } });
    fireEvent.change(select, { target: { value: "" } });
    expect(c.onDevice).toHaveBeenNthCalledWith(1, "b");
    expect(c.onDevice).toHaveBeenNthCalledWith(2, null);
  });

  it("names the marked default in the first option", () => {
    const c = controls({ devices: [{ id: "a", name: "Desk mic", default: true }, { id: "b", name: "Headset" }] });
    render(<DeviceSelect controls={c} words={MIC_WORDS} />);
    expect(screen.getByRole("option", { name: "Computer's default (Desk mic)" })).toBeTruthy();
  });
});
