// Names, messages, requests, file names and error texts come from outside the program: every list
// renders them as text, and none of them ever becomes an element.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import type { LiveInfo } from "../api/types";
import { installOutsideRoom } from "../room/connect";
import { FakeBackend } from "../testing/fakeBackend";
import { AudiencePanel } from "./audience/AudiencePanel";
import { ChatWindow } from "./chat/ChatWindow";

const HOSTILE = '<img src=x onerror="window.__owned=1">';

const INFO: LiveInfo = {
  id: "s1",
  watch_url: "https://svc.test/s/s1",
  invite_url: "https://svc.test/s/s1#p=pw",
  host_url: "https://svc.test/s/s1#host=t",
  password: "pw",
  started_at: Date.now(),
  record: true,
  mic: true,
  camera: false,
  paused: false,
  redact: false,
  screens: [null],
  state: "live",
};

function hostileRoom() {
  installOutsideRoom((_info, deliver) => {
    const now = Date.now();
    const person = { id: "p1", name: HOSTILE, host: false, joinedAt: now, level: 3, mic: true, muted: false, silent: false, allowed: false, hand: now };
    deliver({ type: "status", connected: true });
    deliver({ type: "roster", people: [person], stage: true, present: 1, peak: 1, joined: 1 });
    deliver({
      type: "chat_history",
      enabled: true,
      messages: [{ id: "m1", name: HOSTILE, body: HOSTILE, host: false, pinned: false, quote: HOSTILE, broadcast: "", created_at: now / 1000 }],
    });
    deliver({ type: "requests", requests: [{ id: "r1", name: HOSTILE, email: HOSTILE, interest: HOSTILE, asked_at: now / 1000 }] });
    return { send: () => {}, close: () => {} };
  });
}

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

const made = () => document.querySelectorAll("img[src=x], img[onerror]").length;

describe("outside text", () => {
  it("stays text in the audience, the join requests and a refusal", async () => {
    hostileRoom();
    new FakeBackend({
      decide_request: () => {
        throw HOSTILE;
      },
    });
    render(<AudiencePanel info={INFO} speaking={[]} />);
    await waitFor(() => expect(screen.getAllByText(HOSTILE).length).toBeGreaterThanOrEqual(2));
    await act(() => screen.getByRole("button", { name: "Decline" }).click());
    await waitFor(() => expect(screen.getByText("Asking to join 1")).toBeTruthy());
    expect(screen.getAllByText(HOSTILE).length).toBeGreaterThanOrEqual(3);
    expect(made()).toBe(0);
  });

  it("stays text in the chat, its quotes and the shared files", async () => {
    hostileRoom();
    new FakeBackend({
      live_info: INFO,
      session_files: [{ id: "f1", name: HOSTILE, size: 10, status: "ready", created_at: Date.now() / 1000, downloads: 0 }],
    });
    render(<ChatWindow />);
    await waitFor(() => expect(screen.getAllByText(HOSTILE).length).toBe(4));
    await act(() => screen.getByRole("tab", { name: /^Files/ }).click());
    await waitFor(() => expect(screen.getByTitle(HOSTILE)).toBeTruthy());
    expect(made()).toBe(0);
    expect((window as { __owned?: number }).__owned).toBeUndefined();
  });
});
