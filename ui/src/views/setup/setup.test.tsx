// The stream set-up in the main window: the offer to update with its download, and going live on
// a scheduled session through its invitation dialog.
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ScheduledSession } from "../../api/types";
import { deferred, FakeBackend } from "../../testing/fakeBackend";
import { MainView } from "../MainView";
import { dialogTexts } from "./InviteDialog";
import { updateNote } from "./UpdateBanner";

const COMMON = {
  account: { id: "u1", email: "kim@example.com", name: "Kim" },
  environment: { target: "production", base: "https://vellora.live", switchable: false },
  live_info: null,
  check_update: null,
  list_microphones: { devices: [] },
  list_cameras: { devices: [] },
  scheduled_sessions: [],
  list_displays: [
    { id: "monitor:1", name: "Display 1", width: 1920, height: 1080, primary: true },
    { id: "monitor:2", name: "Display 2", width: 1920, height: 1080, primary: false },
  ],
};

let copied: string[] = [];
beforeEach(() => {
  copied = [];
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void copied.push(t) } });
});
afterEach(cleanup);

const button = (name: string | RegExp) => screen.getByRole("button", { name });

describe("update offer", () => {
  it.each([
    [null, "Vellora restarts to update."],
    ["", "Vellora restarts to update."],
    [" \n\t ", "Vellora restarts to update."],
    ["  Faster start-up.\n", "Faster start-up."],
  ])("notes %j read %j", (notes, shown) => {
    expect(updateNote({ version: "2.4.0", notes }, false)).toBe(shown);
    expect(updateNote({ version: "2.4.0", notes }, true)).toBe("Updating. Vellora will restart.");
  });

  it("shows the download's share, a pulsing bar while the size is unknown, and comes back after a failure", async () => {
    const install = deferred<null>();
    const b = new FakeBackend({ ...COMMON, check_update: { version: "2.4.0", notes: "   " }, install_update: () => install.promise });
    render(<MainView />);
    await screen.findByText("Vellora 2.4.0 is ready");
    expect(screen.getByText("Vellora restarts to update.")).toBeTruthy();
    expect(screen.queryByRole("progressbar")).toBeNull();

    act(() => button("Update now").click());
    expect(b.called("install_update")).toHaveLength(1);
    expect(screen.getByText("Updating. Vellora will restart.")).toBeTruthy();
    expect((button("Updating…") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Not now" })).toBeNull();
    const fill = () => screen.getByRole("progressbar").firstElementChild as HTMLElement;
    expect(fill().style.width).toBe("0%");
    const progress = (downloaded: number, total: number | null) => act(() => b.emit("update-progress", { downloaded, total }));
    progress(5, 20);
    expect(fill().style.width).toBe("25%");
    progress(7, null);
    expect(fill().style.width).toBe("");
    expect(fill().className).toContain("animate-pulse");
    progress(7, 0);
    expect(fill().style.width).toBe("");
    progress(30, 20);
    expect(fill().style.width).toBe("100%");

    await act(async () => install.reject("Couldn't download the update: the connection dropped."));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't download the update: the connection dropped.");
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect((button("Update now") as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText("Vellora restarts to update.")).toBeTruthy();

    act(() => button("Not now").click());
    expect(screen.queryByText("Vellora 2.4.0 is ready")).toBeNull();
  });
});

const session = (id: string, over: Partial<ScheduledSession>): Partial<ScheduledSession> => ({
  id,
  title: null,
  watch_url: `https://vellora.live/s/${id}`,
  invite_url: `https://vellora.live/s/${id}`,
  password: "",
  scheduled_for: 1_900_000_000,
  lapsed: false,
  requests: [],
  ...over,
});

describe("going live on a scheduled session", () => {
  it.each([
    [{ title: "Quarterly review" }, 1, "Start \u201cQuarterly review\u201d", "Go live on this session"],
    [{ title: "" }, 3, "Start your scheduled session", "Go live on this session with 3 screens"],
    [{ title: null }, 2, "Start your scheduled session", "Go live on this session with 2 screens"],
  ])("%j with %i screens", (over, n, heading, main) => {
    const texts = dialogTexts({ kind: "booked", session: session("a", over) as ScheduledSession }, n);
    expect(texts).toEqual({ heading, line: "Everyone in the waiting room joins when you go live.", main });
  });

  it("opens the dialog without a call, cancels without one, and goes live on the session after a failed try", async () => {
    const goLive = vi.fn().mockRejectedValueOnce("That session has already ended.");
    goLive.mockResolvedValue({
      id: "a",
      watch_url: "https://vellora.live/s/a",
      invite_url: "https://vellora.live/s/a#p=tide",
      host_url: "https://vellora.live/s/a#host=t",
      password: "tide",
      started_at: 1,
      record: true,
      mic: false,
      camera: false,
      paused: false,
      redact: false,
      screens: ["monitor:1", "monitor:2"],
    });
    const b = new FakeBackend({
      ...COMMON,
      scheduled_sessions: [
        session("a", { title: "Quarterly review", invite_url: "https://vellora.live/s/a#p=tide", password: "tide" }),
        session("old", { title: "Gone by", lapsed: true }),
        session("b", {}),
      ],
      go_live: goLive,
    });
    render(<MainView />);
    // The second display is added once the first shows as chosen, as a person sees it.
    await waitFor(() => expect(screen.getByRole("checkbox", { name: /Display 1/ }).getAttribute("aria-checked")).toBe("true"));
    act(() => screen.getByRole("checkbox", { name: /Display 2/ }).click());
    await waitFor(() => expect(button("Go live with 2 screens").getAttribute("aria-haspopup")).toBe("menu"));
    const startup = b.calls.length;
    const choose = (name: RegExp) => {
      act(() => button("Go live with 2 screens").click());
      act(() => screen.getByRole("menuitem", { name }).click());
    };

    act(() => button("Go live with 2 screens").click());
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual([
      expect.stringMatching(/^Quarterly review/),
      expect.stringMatching(/^Untitled session/),
      "Go live now, with a new link",
    ]);
    act(() => screen.getByRole("menuitem", { name: /^Quarterly review/ }).click());
    let dialog = within(screen.getByRole("dialog"));
    expect(dialog.getByRole("heading").textContent).toBe("Start \u201cQuarterly review\u201d");
    expect(dialog.getByText("Everyone in the waiting room joins when you go live.")).toBeTruthy();
    expect(dialog.getByText("Password").textContent).toBe("Password tide");
    expect(document.activeElement).toBe(dialog.getByRole("button", { name: "Go live on this session with 2 screens" }));
    act(() => dialog.getByRole("button", { name: "Cancel" }).click());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(b.calls.slice(startup).map((c) => c.command)).toEqual([]);

    // Without a password in its link the invitation has no password, shown or copied.
    choose(/^Untitled session/);
    dialog = within(screen.getByRole("dialog"));
    expect(dialog.getByRole("heading").textContent).toBe("Start your scheduled session");
    expect(dialog.queryByText(/^Password/)).toBeNull();
    await act(async () => dialog.getByRole("button", { name: "Go live on this session with 2 screens" }).click());
    expect(copied).toEqual(["Join my stream on Vellora.\n\nhttps://vellora.live/s/b"]);
    expect(screen.getByRole("alert").textContent).toBe("That session has already ended.");
    expect(screen.queryByRole("dialog")).toBeNull();

    // The next try clears the banner and goes live on the chosen session.
    choose(/^Quarterly review/);
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => screen.getByRole("button", { name: "Go live on this session with 2 screens" }).click());
    expect(copied[1]).toBe("Join my stream on Vellora.\n\nhttps://vellora.live/s/a#p=tide\n\nIf it asks for a password: tide");
    expect(b.called("go_live").map((a) => (a as { scheduled: string; displays: string[] }).scheduled)).toEqual(["b", "a"]);
    expect((b.called("go_live")[1] as { displays: string[] }).displays).toEqual(["monitor:1", "monitor:2"]);
    expect(b.called("prepare_live")).toEqual([]);
    expect(b.called("discard_prepared")).toEqual([]);
    await screen.findByRole("button", { name: "Live" });
  });
});
