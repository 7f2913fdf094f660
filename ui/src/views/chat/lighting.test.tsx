// The chat window lights up when viewers write, and goes quiet 4 s after the last viewer message,
// on a manual clock. The room reaches the view in 250 ms batches, so each step lets one pass.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installOutsideRoom } from "../../room/connect";
import type { ChatMessage } from "../../room/types";
import { FakeBackend } from "../../testing/fakeBackend";
import { ChatWindow } from "./ChatWindow";

const INFO = { id: "s1", watch_url: "https://svc.test/s/s1", invite_url: "https://svc.test/s/s1", host_url: "https://svc.test/s/s1#host=t", password: "", started_at: 0, record: false, mic: false, camera: false, paused: false, redact: false, screens: [] };

const message = (id: string, host = false): ChatMessage => ({ id, name: host ? "Kim" : "Ana", body: id, host, pinned: false, quote: null, broadcast: "", created_at: 1 });

let deliver: (raw: unknown) => void = () => {};

beforeEach(() => {
  vi.useFakeTimers();
  installOutsideRoom((_info, d) => {
    deliver = d;
    return { send: () => {}, close: () => {} };
  });
  new FakeBackend({ live_info: INFO, session_files: [], fold_chat: null });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Hands the room's messages to the view and lets the batch through.
async function room(...messages: unknown[]) {
  for (const m of messages) deliver(m);
  await act(() => vi.advanceTimersByTimeAsync(250));
}

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const lit = () => document.querySelector(".panel-bar")!.hasAttribute("data-lit");

async function opened() {
  render(<ChatWindow />);
  await wait(0);
  await room({ type: "chat_history", enabled: true, messages: [message("v1"), message("v2")] });
  screen.getByRole("tablist", { name: "Chat and files" });
}

describe("lighting", () => {
  it("never lights for the history nor for the sharer, and stays lit until 4 s after the last viewer message", async () => {
    await opened();
    expect(lit()).toBe(false);
    await room({ type: "chat_add", message: message("h1", true) });
    expect(lit()).toBe(false);
    await room({ type: "chat_add", message: message("v3") });
    expect(lit()).toBe(true);
    await wait(3000);
    await room({ type: "chat_add", message: message("v4") });
    await wait(3999);
    expect(lit()).toBe(true);
    await wait(1);
    expect(lit()).toBe(false);
  });

  it("goes out 4 s after it was lit even when messages are removed meanwhile", async () => {
    await opened();
    await room({ type: "chat_add", message: message("v3") });
    expect(lit()).toBe(true);
    await wait(1000);
    await room({ type: "chat_remove", id: "v1" });
    expect(lit()).toBe(true);
    await wait(2749);
    expect(lit()).toBe(true);
    await wait(1);
    expect(lit()).toBe(false);
    // A viewer count that drops and grows back to where it was lights again.
    await room({ type: "chat_remove", id: "v2" }, { type: "chat_add", message: message("v5") });
    expect(lit()).toBe(false);
    await room({ type: "chat_add", message: message("v6") });
    expect(lit()).toBe(true);
  });

  it("lights the folded pill too", async () => {
    await opened();
    await act(async () => screen.getByRole("button", { name: "Fold the chat away" }).click());
    await room({ type: "chat_add", message: message("v3") });
    const pill = screen.getByRole("button", { name: /Chat/ });
    expect(pill.hasAttribute("data-lit")).toBe(true);
    expect(pill.title).toBe("1 new in the chat. Drag to move it.");
    await wait(4000);
    expect(pill.hasAttribute("data-lit")).toBe(false);
  });
});
