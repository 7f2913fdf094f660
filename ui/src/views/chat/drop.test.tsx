// Files dropped on the chat window come with their paths from the window shell's own drop
// handling; they are queued and uploaded one at a time by those paths, and the window turns to
// the files tab, unfolded.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { FileDrop } from "../../frame/bridge";
import { deferred, FakeBackend } from "../../testing/fakeBackend";
import { ChatWindow } from "./ChatWindow";

let drop: ((d: FileDrop) => void) | null = null;
vi.mock("../../frame/bridge", async (original) => ({
  ...(await original<typeof import("../../frame/bridge")>()),
  onFileDrop: (handler: (d: FileDrop) => void) => {
    drop = handler;
    return Promise.resolve(() => {});
  },
}));

afterEach(cleanup);

const INFO = { id: "s1", watch_url: "https://svc.test/s/s1", invite_url: "https://svc.test/s/s1", host_url: "https://svc.test/s/s1#host=t", password: "", started_at: 0, record: false, mic: false, camera: false, paused: false, redact: false, screens: [] };

describe("dropped files", () => {
  it("upload one after the other by their dropped paths, a failure kept with its text", async () => {
    const first = deferred<unknown>();
    const backend = new FakeBackend({
      live_info: INFO,
      session_files: [],
      fold_chat: null,
      upload_file: (a: unknown) => {
        const { path } = a as { path: string };
        if (path.endsWith("a.pdf")) return first.promise;
        if (path.endsWith("b.zip")) throw "b.zip is larger than 200 MB";
        return { id: "f3", name: "c.txt", size: 5, status: "ready", created_at: 1, downloads: 0 };
      },
    });
    render(<ChatWindow />);
    await waitFor(() => expect(drop).not.toBeNull());
    await act(() => screen.getByRole("button", { name: "Fold the chat away" }).click());
    act(() => drop!({ over: true }));
    act(() => drop!({ over: false, paths: ["/home/u/a.pdf", "/home/u/b.zip", "C:\\u\\c.txt"] }));
    await screen.findByText("a.pdf");
    expect(screen.getByRole("tab", { name: /^Files/ }).getAttribute("aria-selected")).toBe("true");
    expect(backend.called("fold_chat")).toEqual([{ open: false }, { open: true }]);
    expect(backend.called("upload_file").map((a) => (a as { path: string }).path)).toEqual(["/home/u/a.pdf"]);
    await act(async () => first.resolve({ id: "f1", name: "a.pdf", size: 1, status: "ready", created_at: 1, downloads: 0 }));
    await screen.findByText("b.zip is larger than 200 MB");
    await waitFor(() => expect(backend.called("upload_file").length).toBe(3));
    expect(backend.called("upload_file").map((a) => (a as { path: string }).path)).toEqual(["/home/u/a.pdf", "/home/u/b.zip", "C:\\u\\c.txt"]);
    await screen.findByText("c.txt");
    expect(screen.getByRole("button", { name: "Dismiss" })).toBeTruthy();
  });
});
