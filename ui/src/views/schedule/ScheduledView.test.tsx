import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ScheduledSession } from "../../api/types";
import { scheduledSession } from "../../mock/data";
import { deferred, FakeBackend } from "../../testing/fakeBackend";
import { ScheduledView } from "./ScheduledView";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const NOW = Math.floor(Date.now() / 1000);

const session = (id: string, over: Partial<ScheduledSession> = {}) => scheduledSession(id, NOW + 86_400 * 3, { title: `Session ${id}`, ...over });

// Every media query of the view matches, so it takes its wide layout.
function wideWindow() {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} }));
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });

describe("ScheduledView", () => {
  it("in the wide layout shows the first session not missed, marks its row, and none while a new one is booked", async () => {
    wideWindow();
    new FakeBackend();
    const list = [session("a", { lapsed: true, title: "Missed one" }), session("b", { title: "Next one" })];
    render(<ScheduledView sessions={list} error={null} reload={async () => {}} />);
    expect(screen.getByRole("heading", { name: "Next one" })).toBeTruthy();
    expect(button(/^Next one/).getAttribute("aria-current")).toBe("true");
    expect(button(/^Missed one/).textContent).toContain("Missed · ");
    fireEvent.click(button("Schedule a session"));
    expect(screen.getByRole("heading", { name: "New session" })).toBeTruthy();
    expect(document.querySelector("[aria-current]")).toBeNull();
  });

  it("shows the load error, the waiting text and the empty states in the narrow layout", () => {
    new FakeBackend();
    const { rerender } = render(<ScheduledView sessions={null} error={null} reload={async () => {}} />);
    expect(screen.getByText("Looking…")).toBeTruthy();
    rerender(<ScheduledView sessions={[]} error={null} reload={async () => {}} />);
    expect(screen.getByText("Nothing booked.")).toBeTruthy();
    expect(screen.getByText("Its link works from the moment you book it.")).toBeTruthy();
    rerender(<ScheduledView sessions={[session("a")]} error="session API unreachable at http://x: refused" reload={async () => {}} />);
    expect(screen.getByText("session API unreachable at http://x: refused")).toBeTruthy();
  });

  it("shows outside text as text: a hostile title, name or announcement makes no element", () => {
    new FakeBackend();
    const hostile = '<img src=x onerror="window.__owned=1"><b>bold</b>';
    const s = session("a", {
      title: hostile,
      about: hostile,
      waiting: [{ id: "w", name: hostile, came_at: NOW, here: true }],
      requests: [{ id: "r", name: hostile, email: "x@y.z", interest: hostile, asked_at: NOW }],
      announcements: [{ body: hostile, posted_at: NOW }],
    });
    render(<ScheduledView sessions={[s]} error={null} reload={async () => {}} />);
    fireEvent.click(button(hostile));
    expect(screen.getByRole("heading", { name: hostile })).toBeTruthy();
    expect(document.querySelector("img, b")).toBeNull();
  });

  it("calls a session off once however often it is clicked, then goes to the list and reloads", async () => {
    wideWindow();
    const call = deferred<null>();
    const b = new FakeBackend({ cancel_scheduled: () => call.promise });
    const reload = vi.fn(async () => {});
    render(<ScheduledView sessions={[session("a"), session("b")]} error={null} reload={reload} />);
    fireEvent.click(button("Cancel"));
    expect(screen.getByText("Everyone will be told.")).toBeTruthy();
    const callOff = button("Call it off");
    fireEvent.click(callOff);
    fireEvent.click(callOff);
    await settle();
    expect(b.called("cancel_scheduled")).toEqual([{ id: "a" }]);
    expect((button("One moment…") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => call.resolve(null));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("a refused cancellation shows its text and ends the confirmation", async () => {
    new FakeBackend({
      cancel_scheduled: () => {
        throw "That session isn't on your list any more.";
      },
    });
    render(<ScheduledView sessions={[session("a")]} error={null} reload={async () => {}} />);
    fireEvent.click(button("Session a"));
    fireEvent.click(button("Cancel"));
    fireEvent.click(button("Call it off"));
    await settle();
    expect(screen.getByText("That session isn't on your list any more.")).toBeTruthy();
    expect(button("Change")).toBeTruthy();
    expect(screen.queryByText("Everyone will be told.")).toBeNull();
  });

  it("deciding a request makes only that request busy, and sends one call for a double click", async () => {
    const call = deferred<null>();
    const b = new FakeBackend({ decide_request: () => call.promise });
    const reload = vi.fn(async () => {});
    const requests = [
      { id: "r1", name: "Jonas", email: "j@x.io", interest: "On call next month", asked_at: NOW },
      { id: "r2", name: "Priya", email: "p@x.io", interest: null, asked_at: NOW },
    ];
    render(<ScheduledView sessions={[session("a", { requests })]} error={null} reload={reload} />);
    fireEvent.click(button("Session a"));
    expect(screen.getByText("\u201cOn call next month\u201d")).toBeTruthy();
    const [first, second] = screen.getAllByRole("listitem").filter((li) => li.textContent?.includes("Asked"));
    const letIn = within(first).getByRole("button", { name: "Let in" }) as HTMLButtonElement;
    fireEvent.click(letIn);
    fireEvent.click(letIn);
    await settle();
    expect(b.called("decide_request")).toEqual([{ id: "a", participant: "r1", approve: true }]);
    expect(letIn.disabled).toBe(true);
    expect((within(first).getByRole("button", { name: "Decline" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(second).getByRole("button", { name: "Decline" }) as HTMLButtonElement).disabled).toBe(false);
    expect(second.textContent).not.toContain("\u201c");
    await act(async () => call.resolve(null));
    expect(reload).toHaveBeenCalledTimes(1);
    expect(letIn.disabled).toBe(false);
  });

  it("keeps every request busy while its own call runs, whatever is clicked meanwhile", async () => {
    const calls = [deferred<null>(), deferred<null>()];
    let n = 0;
    const b = new FakeBackend({ decide_request: () => calls[n++].promise });
    const requests = [
      { id: "r1", name: "Jonas", email: "j@x.io", interest: null, asked_at: NOW },
      { id: "r2", name: "Priya", email: "p@x.io", interest: null, asked_at: NOW },
    ];
    render(<ScheduledView sessions={[session("a", { requests })]} error={null} reload={async () => {}} />);
    fireEvent.click(button("Session a"));
    const [first, second] = screen.getAllByRole("listitem").filter((li) => li.textContent?.includes("Asked"));
    const buttons = (li: HTMLElement) => within(li).getAllByRole("button") as HTMLButtonElement[];
    fireEvent.click(within(first).getByRole("button", { name: "Let in" }));
    await settle();
    fireEvent.click(within(second).getByRole("button", { name: "Decline" }));
    await settle();
    expect(b.called("decide_request")).toEqual([
      { id: "a", participant: "r1", approve: true },
      { id: "a", participant: "r2", approve: false },
    ]);
    expect(buttons(first).map((x) => x.disabled)).toEqual([true, true]);
    expect(buttons(second).map((x) => x.disabled)).toEqual([true, true]);
    await act(async () => calls[0].resolve(null));
    await settle();
    expect(buttons(first).map((x) => x.disabled)).toEqual([false, false]);
    expect(buttons(second).map((x) => x.disabled)).toEqual([true, true]);
    await act(async () => calls[1].resolve(null));
    await settle();
    expect(buttons(second).map((x) => x.disabled)).toEqual([false, false]);
  });

  it("refuses a blank announcement, keeps the draft across Not now, and sends the trimmed text once", async () => {
    const b = new FakeBackend({ announce: () => session("a") });
    const reload = vi.fn(async () => {});
    render(<ScheduledView sessions={[session("a")]} error={null} reload={reload} />);
    fireEvent.click(button("Session a"));
    expect(screen.getByText("Emailed to everyone coming.")).toBeTruthy();
    fireEvent.click(button("New announcement"));
    const area = screen.getByLabelText("Your announcement");
    fireEvent.change(area, { target: { value: "   " } });
    fireEvent.click(button("Send"));
    expect(screen.getByText("Write something first.")).toBeTruthy();
    expect(b.called("announce")).toEqual([]);
    fireEvent.change(area, { target: { value: "  Slides are up.  " } });
    expect(screen.queryByText("Write something first.")).toBeNull();
    fireEvent.click(button("Not now"));
    fireEvent.click(button("New announcement"));
    expect((screen.getByLabelText("Your announcement") as HTMLTextAreaElement).value).toBe("  Slides are up.  ");
    fireEvent.click(button("Send"));
    fireEvent.click(button("Sending…"));
    await settle();
    expect(b.called("announce")).toEqual([{ id: "a", body: "Slides are up." }]);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(screen.queryByLabelText("Your announcement")).toBeNull();
  });

  it("offers a filter only for more than 8 entries, ignoring case and spaces, emptied by a tab change", () => {
    new FakeBackend();
    const names = ["Ada", "Bo", "Cy", "Di", "Ed", "Flo", "Gus", "Hal"];
    const subscribers = names.map((name) => ({ name, subscribed_at: NOW }));
    const { rerender } = render(<ScheduledView sessions={[session("a", { subscribers })]} error={null} reload={async () => {}} />);
    fireEvent.click(button("Session a"));
    expect(screen.queryByLabelText("Find a name")).toBeNull();
    const nine = [...subscribers, { name: "Ingrid Olsen", subscribed_at: NOW }];
    rerender(<ScheduledView sessions={[session("a", { subscribers: nine, invited: [{ email: "x@y.io", arrived: true }] })]} error={null} reload={async () => {}} />);
    fireEvent.click(button(/^Subscribed/));
    const find = screen.getByLabelText("Find a name");
    fireEvent.change(find, { target: { value: "  OLSEN " } });
    expect(screen.getByText("Ingrid Olsen")).toBeTruthy();
    expect(screen.queryByText("Ada")).toBeNull();
    fireEvent.change(find, { target: { value: "zzz" } });
    expect(screen.getByText("No match.")).toBeTruthy();
    fireEvent.click(button(/^Invited/));
    expect(screen.getByText("1 came in")).toBeTruthy();
    fireEvent.click(button(/^Subscribed/));
    expect((screen.getByLabelText("Find a name") as HTMLInputElement).value).toBe("");
  });

  it("names the reminder's time, Reminder before it and Reminded after it, and none without one", () => {
    new FakeBackend();
    const time = (s: number) => new Date(s * 1000).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
    const soon = NOW + 1200;
    const { rerender } = render(<ScheduledView sessions={[session("a", { scheduled_for: soon, subscribers: [{ name: "S", subscribed_at: NOW }] })]} error={null} reload={async () => {}} />);
    fireEvent.click(button("Session a"));
    expect(screen.getByText(`Reminder at ${time(soon - 900)}`)).toBeTruthy();
    rerender(<ScheduledView sessions={[session("a", { scheduled_for: NOW + 600, subscribers: [{ name: "S", subscribed_at: NOW }] })]} error={null} reload={async () => {}} />);
    expect(screen.getByText(`Reminded at ${time(NOW + 600 - 900)}`)).toBeTruthy();
    rerender(<ScheduledView sessions={[session("a", { reminder_before: 0, subscribers: [{ name: "S", subscribed_at: NOW }] })]} error={null} reload={async () => {}} />);
    expect(screen.queryByText(/^Remind/)).toBeNull();
  });

  it("turns Reminder into Reminded when the reminder's time passes while the session is open", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    try {
      const start = Date.now();
      const now = Math.floor(start / 1000);
      new FakeBackend();
      const time = (s: number) => new Date(s * 1000).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
      // The reminder goes 15 minutes before the start: a minute from now.
      const at = now + 900 + 60;
      render(<ScheduledView sessions={[session("a", { scheduled_for: at, subscribers: [{ name: "S", subscribed_at: now }] })]} error={null} reload={async () => {}} />);
      fireEvent.click(button("Session a"));
      expect(screen.getByText(`Reminder at ${time(at - 900)}`)).toBeTruthy();
      act(() => vi.advanceTimersByTime(59_000));
      expect(screen.getByText(`Reminder at ${time(at - 900)}`)).toBeTruthy();
      act(() => vi.advanceTimersByTime(2_000));
      expect(screen.getByText(`Reminded at ${time(at - 900)}`)).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a missed session offers only Move it and Cancel, no announcements, and its form is headed Move session", () => {
    new FakeBackend();
    const missed = session("a", { lapsed: true, scheduled_for: NOW - 86_400, first_scheduled_for: NOW - 86_400 });
    render(<ScheduledView sessions={[missed]} error={null} reload={async () => {}} />);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Schedule a session", "Session a", "Move it"]);
    fireEvent.click(button("Session a"));
    expect(screen.queryByText(/Announcements/)).toBeNull();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Scheduled", "Move it", "Cancel", expect.stringMatching(/^Waiting room/), expect.stringMatching(/^Invited/), expect.stringMatching(/^Subscribed/)]);
    fireEvent.click(button("Move it"));
    expect(screen.getByRole("heading", { name: "Move session" })).toBeTruthy();
    expect(button("Move it").getAttribute("type")).toBe("submit");
  });

  it("copies an untitled session's invitation with its start, and says so when the clipboard refuses", async () => {
    new FakeBackend();
    const writeText = vi.fn(async (_: string) => {});
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    render(<ScheduledView sessions={[session("a", { title: null, invite_url: "https://vellora.live/s/a#p=pw" })]} error={null} reload={async () => {}} />);
    await act(async () => fireEvent.click(button("Copy invitation")));
    const text = writeText.mock.calls[0][0];
    expect(text.startsWith("Join my Vellora session. It starts ")).toBe(true);
    expect(text).toContain("https://vellora.live/s/a#p=pw");
    expect(button("Invitation copied")).toBeTruthy();
    writeText.mockRejectedValueOnce(new Error("denied"));
    await act(async () => fireEvent.click(button("Invitation copied")));
    expect(screen.getByText("Couldn't copy the invitation.")).toBeTruthy();
  });
});
