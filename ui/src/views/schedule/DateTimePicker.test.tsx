import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { DateTimePicker, MonthCalendar } from "./DateTimePicker";

afterEach(cleanup);

const today = new Date();
const at = (days: number, h = 10, m = 0) => new Date(today.getFullYear(), today.getMonth(), today.getDate() + days, h, m);
const seconds = (d: Date) => Math.floor(d.getTime() / 1000);
const dayButton = (d: Date) =>
  document.querySelector<HTMLButtonElement>(`button[data-time="${new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime()}"]`)!;

describe("MonthCalendar", () => {
  it("lets one day take part in the Tab order; keys move the focus, never before today, without picking", () => {
    const onPick = vi.fn();
    render(<MonthCalendar chosen={at(3)} onPick={onPick} />);
    const days = within(screen.getByRole("group", { name: "Days" })).getAllByRole("button");
    expect(days).toHaveLength(42);
    expect(days.filter((b) => b.tabIndex === 0)).toEqual([dayButton(at(3))]);
    expect(dayButton(at(3)).getAttribute("aria-pressed")).toBe("true");
    fireEvent.keyDown(dayButton(at(3)), { key: "ArrowUp" });
    expect(document.activeElement).toBe(dayButton(at(0)));
    fireEvent.keyDown(dayButton(at(0)), { key: "PageDown" });
    const next = new Date(today.getFullYear(), today.getMonth() + 1, today.getDate());
    expect(document.activeElement).toBe(dayButton(next));
    expect(screen.getByText(next.toLocaleDateString(undefined, { month: "long", year: "numeric" }))).toBeTruthy();
    expect(onPick).not.toHaveBeenCalled();
    fireEvent.keyDown(dayButton(next), { key: "Enter" });
    fireEvent.click(dayButton(next));
    expect(onPick).toHaveBeenCalledTimes(1);
  });

  it("disables the days before today and Previous month on the current month", () => {
    render(<MonthCalendar chosen={at(0)} onPick={() => {}} />);
    expect((screen.getByRole("button", { name: "Previous month" }) as HTMLButtonElement).disabled).toBe(true);
    if (today.getDate() > 1) expect(dayButton(at(-1)).disabled).toBe(true);
    expect(dayButton(at(0)).disabled).toBe(false);
  });
});

describe("DateTimePicker", () => {
  it("keeps the time when another day is picked, closes on a picked time and on Escape", () => {
    const onChange = vi.fn();
    const { rerender } = render(<DateTimePicker value={seconds(at(3, 16, 30))} onChange={onChange} />);
    const open = screen.getByRole("button", { expanded: false });
    fireEvent.click(open);
    fireEvent.click(dayButton(at(4)));
    expect(onChange).toHaveBeenLastCalledWith(seconds(at(4, 16, 30)));
    expect(screen.getByRole("dialog", { name: "Pick a day and a time" })).toBeTruthy();
    rerender(<DateTimePicker value={seconds(at(4, 16, 30))} onChange={onChange} />);
    const times = within(screen.getByRole("group", { name: "Times" })).getAllByRole("button");
    expect(times).toHaveLength(96);
    fireEvent.click(times[40]);
    expect(onChange).toHaveBeenLastCalledWith(seconds(at(4, 10, 0)));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(open);
    fireEvent.click(open);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("moves a day picked today to the earliest start when its time has passed", () => {
    const onChange = vi.fn();
    render(<DateTimePicker value={seconds(at(2, 0, 0))} onChange={onChange} />);
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    fireEvent.click(dayButton(at(0)));
    const m = today.getHours() * 60 + today.getMinutes();
    const earliest = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 0, Math.floor(m / 15 + 1) * 15);
    expect(onChange).toHaveBeenLastCalledWith(seconds(earliest));
  });
});
