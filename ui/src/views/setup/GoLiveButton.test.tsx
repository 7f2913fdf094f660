// The go-live menu by the keyboard alone: opened with a key its first item has the focus, the
// arrows move through the items, and Escape closes it with the focus back on the button.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ScheduledSession } from "../../api/types";
import { GoLiveButton } from "./GoLiveButton";

afterEach(cleanup);

const upcoming = ["Quarterly review", "Standup"].map((title, i) => ({ id: `s${i}`, title, scheduled_for: 1_800_000_000 + i * 3600 }) as ScheduledSession);

function menu() {
  const onScheduled = vi.fn();
  render(<GoLiveButton count={1} disabled={false} starting={false} upcoming={upcoming} onGoLive={() => {}} onScheduled={onScheduled} />);
  return { opener: screen.getByRole("button", { name: "Go live" }), onScheduled };
}
const focused = () => document.activeElement?.textContent ?? "";

describe("the go-live menu", () => {
  it.each(["Enter", " ", "ArrowDown", "ArrowUp"])("opens on %j with its first item focused", (key) => {
    const { opener } = menu();
    opener.focus();
    fireEvent.keyDown(opener, { key });
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(focused()).toMatch(/^Quarterly review/);
  });

  it("moves with the arrows, round at the ends, and jumps with Home and End", () => {
    const { opener } = menu();
    fireEvent.keyDown(opener, { key: "Enter" });
    const steps: [string, RegExp][] = [
      ["ArrowDown", /^Standup/],
      ["ArrowDown", /^Go live now, with a new link$/],
      ["ArrowDown", /^Quarterly review/],
      ["ArrowUp", /^Go live now, with a new link$/],
      ["Home", /^Quarterly review/],
      ["End", /^Go live now, with a new link$/],
    ];
    for (const [key, want] of steps) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(focused(), key).toMatch(want);
    }
  });

  it("takes the arrows when opened by a click, and closes on Tab with the focus on its button", () => {
    const { opener } = menu();
    fireEvent.click(opener);
    // A click need not focus the button: the keys reach the page as they are.
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(document.body, { key: "ArrowDown" });
    expect(focused()).toMatch(/^Quarterly review/);
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    expect(focused()).toMatch(/^Go live now, with a new link$/);
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener);
    fireEvent.click(opener);
    fireEvent.keyDown(document.body, { key: "Tab", shiftKey: true });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes on Escape with the focus on its button, and opens by a click without taking the focus", () => {
    const { opener, onScheduled } = menu();
    fireEvent.keyDown(opener, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener);
    fireEvent.click(opener);
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(document.activeElement).toBe(opener);
    fireEvent.click(screen.getByRole("menuitem", { name: /^Standup/ }));
    expect(onScheduled).toHaveBeenCalledWith(upcoming[1]);
  });
});
