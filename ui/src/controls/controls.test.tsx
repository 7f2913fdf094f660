import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { FakeBackend } from "../testing/fakeBackend";
import { PhotoAvatar } from "./Avatars";
import { CopyInvitationButton, InvitationLines } from "./Invitation";
import { useMirror, usePreviews } from "./watch";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("PhotoAvatar", () => {
  it("falls back to the silhouette for the address that failed, and tries a new one", () => {
    const { container, rerender } = render(<PhotoAvatar photo="blob:one" />);
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("svg")).not.toBeNull();
    rerender(<PhotoAvatar photo="blob:two" />);
    expect(container.querySelector("img")?.getAttribute("src")).toBe("blob:two");
  });
});

describe("invitation", () => {
  const writeText = vi.fn();
  beforeEach(() => {
    writeText.mockReset();
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  });

  it("copies the invitation and says so for 1.5 s", async () => {
    vi.useFakeTimers();
    writeText.mockResolvedValue(undefined);
    render(<CopyInvitationButton link="https://v.test/s/a#p=pw" password="pw" />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy invitation" })));
    expect(writeText).toHaveBeenCalledWith("Join my stream on Vellora.\n\nhttps://v.test/s/a#p=pw\n\nIf it asks for a password: pw");
    expect(screen.getByRole("button", { name: "Invitation copied" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.getByRole("button", { name: "Copy invitation" })).toBeTruthy();
  });

  it("a refused clipboard changes nothing", async () => {
    writeText.mockRejectedValue(new Error("denied"));
    render(<CopyInvitationButton link="https://v.test/s/a" password={null} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy invitation" })));
    expect(screen.getByRole("button", { name: "Copy invitation" })).toBeTruthy();
  });

  it("shows the password line only for links that carry one", () => {
    const { container, rerender } = render(<InvitationLines link="https://v.test/s/a" password="pw" />);
    expect(container.textContent).toBe("https://v.test/s/a");
    rerender(<InvitationLines link="https://v.test/s/a#p=pw" password="pw" />);
    expect(container.textContent).toBe("https://v.test/s/a#p=pwPassword pw");
  });
});

describe("usePreviews", () => {
  function Probe({ seen }: { seen: (p: Record<string, string>) => void }) {
    seen(usePreviews());
    return null;
  }

  it("asks at once, then every 4 s only while visible, keeps pictures on failure and stops on teardown", async () => {
    vi.useFakeTimers();
    let answer: unknown = [{ id: "a", image: "data:1" }];
    const b = new FakeBackend({
      display_previews: () => {
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    let latest: Record<string, string> = {};
    const view = render(<Probe seen={(p) => (latest = p)} />);
    await act(async () => {});
    expect(latest).toEqual({ a: "data:1" });

    let visibility = "hidden";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility as DocumentVisibilityState);
    await act(async () => vi.advanceTimersByTime(8000));
    expect(b.called("display_previews")).toHaveLength(1);

    visibility = "visible";
    answer = new Error("gone");
    await act(async () => vi.advanceTimersByTime(4000));
    expect(b.called("display_previews")).toHaveLength(2);
    expect(latest).toEqual({ a: "data:1" });

    answer = [{ id: "b", image: "data:2" }];
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(latest).toEqual({ b: "data:2" });

    view.unmount();
    await act(async () => vi.advanceTimersByTime(8000));
    expect(b.called("display_previews")).toHaveLength(3);
    spy.mockRestore();
  });
});

describe("useMirror", () => {
  function Probe({ active, seen }: { active: boolean; seen: (p: Record<string, string>) => void }) {
    seen(useMirror(active));
    return null;
  }

  // Outside the shell mirror pictures never arrive; what is left to see is the switch.
  it("switches the mirror on while active and off when it ends, failures ignored", async () => {
    const b = new FakeBackend({
      set_mirror: () => {
        throw "not live";
      },
    });
    let latest: Record<string, string> = {};
    const view = render(<Probe active={false} seen={(p) => (latest = p)} />);
    await act(async () => {});
    expect(b.called("set_mirror")).toEqual([]);
    view.rerender(<Probe active seen={(p) => (latest = p)} />);
    await act(async () => {});
    expect(b.called("set_mirror")).toEqual([{ enabled: true }]);
    expect(latest).toEqual({});
    view.rerender(<Probe active={false} seen={(p) => (latest = p)} />);
    await act(async () => {});
    expect(b.called("set_mirror")).toEqual([{ enabled: true }, { enabled: false }]);
    expect(latest).toEqual({});
    view.unmount();
    expect(b.called("set_mirror")).toHaveLength(2);
  });
});
