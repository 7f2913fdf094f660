import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Plan, ScheduledSession } from "../../api/types";
import { deferred } from "../../testing/fakeBackend";
import { SessionForm } from "./SessionForm";

afterEach(cleanup);

const NOW = Math.floor(Date.now() / 1000);
const button = (name: string) => screen.getByRole("button", { name });

function form(onSubmit: (plan: Plan) => Promise<unknown>, initial: ScheduledSession | null = null) {
  return render(<SessionForm submitLabel={initial ? "Save" : "Schedule it"} initial={initial} onCancel={() => {}} onSubmit={onSubmit} />);
}

const address = () => document.getElementById("invite-address") as HTMLInputElement;

describe("SessionForm", () => {
  it("starts at the next whole hour, private, and sends one plan for a double submit", async () => {
    const saved = deferred<unknown>();
    const onSubmit = vi.fn(() => saved.promise);
    form(onSubmit);
    expect(document.activeElement).toBe(screen.getByLabelText("Title"));
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "  " } });
    fireEvent.click(button("Schedule it"));
    fireEvent.click(button("Saving…"));
    fireEvent.submit(screen.getByLabelText("Title"));
    expect(onSubmit).toHaveBeenCalledTimes(1);
    const plan = onSubmit.mock.calls[0][0 as never] as Plan;
    const start = new Date(plan.at * 1000);
    expect([start.getMinutes(), start.getSeconds()]).toEqual([0, 0]);
    expect(plan.at - NOW).toBeGreaterThan(0);
    expect(plan.at - NOW).toBeLessThanOrEqual(3600);
    expect(plan).toMatchObject({ title: null, about: null, invite: [], listed: false, requests_while_live: false, open: false });
  });

  it("shows a refusal, keeps every value and can be sent again", async () => {
    const onSubmit = vi.fn(async () => {
      throw "Title is too long.";
    });
    form(onSubmit);
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "Standup" } });
    await act(async () => fireEvent.click(button("Schedule it")));
    expect(screen.getByText("Title is too long.")).toBeTruthy();
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("Standup");
    expect((button("Schedule it") as HTMLButtonElement).disabled).toBe(false);
  });

  it("refuses a start that has passed and a leftover piece that is no address, sending nothing", () => {
    const onSubmit = vi.fn(async () => {});
    const passed = { id: "s", title: "T", about: null, scheduled_for: NOW - 60, lapsed: false, listed: false, requests_while_live: false, open: false, invited: [] };
    const { unmount } = form(onSubmit, passed as unknown as ScheduledSession);
    fireEvent.click(button("Save"));
    expect(screen.getByText("That time has already passed.")).toBeTruthy();
    unmount();
    form(onSubmit);
    fireEvent.change(address(), { target: { value: "kim@localhost" } });
    fireEvent.submit(screen.getByLabelText("Title"));
    expect(screen.getByText("\u201ckim@localhost\u201d doesn't look like an email address.")).toBeTruthy();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it("takes addresses on Enter, comma and paste, removes with Backspace, and invites a typed leftover", async () => {
    const onSubmit = vi.fn(async () => {});
    const earlier = { id: "s", title: "T", about: null, scheduled_for: NOW + 7200, lapsed: false, listed: false, requests_while_live: false, open: false, invited: [{ email: "lea@x.io", arrived: true }] };
    form(onSubmit, earlier as unknown as ScheduledSession);
    expect(screen.getByText("Invite more by email")).toBeTruthy();
    fireEvent.change(address(), { target: { value: "Kim@X.io, bob" } });
    fireEvent.keyDown(address(), { key: "Enter" });
    expect(address().value).toBe("bob");
    expect(screen.getByText("\u201cbob\u201d doesn't look like an email address.")).toBeTruthy();
    expect(address().getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(address(), { target: { value: "LEA@x.io" } });
    expect(screen.getByText("They get a calendar invite and reminders.")).toBeTruthy();
    fireEvent.keyDown(address(), { key: "," });
    expect(screen.getByText("Already on the list.")).toBeTruthy();
    fireEvent.paste(address(), { clipboardData: { getData: () => "ann@x.io\nben@x.io" } });
    expect(screen.getByText("3 people will get an invitation.")).toBeTruthy();
    fireEvent.keyDown(address(), { key: "Backspace" });
    expect(screen.getByText("2 people will get an invitation.")).toBeTruthy();
    fireEvent.click(button("Don't invite kim@x.io"));
    expect(screen.getByText("1 person will get an invitation.")).toBeTruthy();
    fireEvent.change(address(), { target: { value: "Zed@X.io" } });
    await act(async () => fireEvent.click(button("Save")));
    expect(onSubmit.mock.calls[0][0 as never]).toMatchObject({ invite: ["ann@x.io", "zed@x.io"] });
  });

  it("words the public choices, and sends them false once Private is chosen again", async () => {
    const onSubmit = vi.fn(async () => {});
    form(onSubmit);
    expect(screen.getByText("Only people with the link.")).toBeTruthy();
    fireEvent.click(button("Public"));
    expect(screen.getByText("Listed on vellora.live.")).toBeTruthy();
    expect(screen.getByLabelText("Keep taking requests after it starts")).toBeTruthy();
    fireEvent.click(button("Anyone"));
    fireEvent.click(screen.getByLabelText("Keep it open after it starts"));
    fireEvent.click(button("Private"));
    await act(async () => fireEvent.click(button("Schedule it")));
    expect(onSubmit.mock.calls[0][0 as never]).toMatchObject({ listed: false, requests_while_live: false, open: false });
  });
});
