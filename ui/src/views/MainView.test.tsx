import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { deferred, FakeBackend } from "../testing/fakeBackend";
import { MainView } from "./MainView";

afterEach(cleanup);

const COMMON = {
  list_displays: [],
  live_info: null,
  check_update: null,
  list_microphones: { devices: [] },
  list_cameras: { devices: [] },
  scheduled_sessions: [],
  profile: { name: "Kim", headline: null, photo: null },
};

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

describe("MainView", () => {
  it("stays an empty page until the account is known", async () => {
    const account = deferred<unknown>();
    new FakeBackend({ ...COMMON, account: () => account.promise, environment: { target: "local", base: "b", switchable: true } });
    const { container } = render(<MainView />);
    await settle();
    expect(container.textContent).toBe("");
    await act(async () => account.resolve(null));
    expect(screen.getByRole("heading", { name: "Sign in to Vellora" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Local" })).toBeTruthy();
  });

  it("shows no side switch when the environment cannot switch", async () => {
    new FakeBackend({
      ...COMMON,
      account: { id: "u", email: "kim@example.com", name: "" },
      environment: { target: "production", base: "https://vellora.live", switchable: false },
    });
    render(<MainView />);
    await settle();
    expect(screen.getByRole("button", { name: "Stream" }).getAttribute("aria-current")).toBe("page");
    expect(screen.queryByRole("button", { name: /^(Local|Production)$/ })).toBeNull();
    // Without a name the menu's button shows the address alone.
    expect(screen.getByRole("button", { expanded: false }).textContent).toBe("kim@example.com");
  });

  it("marks the first tab Live while a session runs and disables the side switch", async () => {
    new FakeBackend({
      ...COMMON,
      account: { id: "u", email: "kim@example.com", name: "Kim" },
      environment: { target: "production", base: "https://vellora.live", switchable: true },
      live_info: { id: "s", record: true, mic: true, camera: false, paused: false, redact: false, screens: [null], started_at: 1 },
    });
    render(<MainView />);
    await settle();
    expect(screen.getByRole("button", { name: "Live" })).toBeTruthy();
    const side = screen.getByRole("button", { name: "Production" }) as HTMLButtonElement;
    expect(side.disabled).toBe(true);
    expect(side.title).toBe("This app is talking to https://vellora.live. Stop streaming to switch.");
  });
});
