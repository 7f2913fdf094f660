import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { useDismiss, useEscape, type Dismissal } from "./dismiss";

afterEach(cleanup);

// A button and its popup drawn apart, as a popup placed beside its button is.
function Popup({ open, dismiss }: { open: boolean; dismiss: (way: Dismissal) => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  useDismiss(open, [button, popup], dismiss);
  return (
    <div>
      <button ref={button}>toggle</button>
      <p>between</p>
      <div ref={popup}>
        <span>inside</span>
      </div>
    </div>
  );
}

function Dialog({ active, onEscape }: { active: boolean; onEscape: () => void }) {
  useEscape(active, onEscape);
  return <p>dialog</p>;
}

describe("useDismiss", () => {
  it("dismisses on a press outside every part and on Escape, saying which", () => {
    const dismiss = vi.fn();
    render(<Popup open dismiss={dismiss} />);
    fireEvent.pointerDown(screen.getByText("inside"));
    fireEvent.pointerDown(screen.getByRole("button"));
    fireEvent.keyDown(document, { key: "Enter" });
    expect(dismiss).not.toHaveBeenCalled();
    fireEvent.pointerDown(screen.getByText("between"));
    fireEvent.pointerDown(document.body);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(dismiss.mock.calls).toEqual([["press"], ["press"], ["escape"]]);
  });

  it("listens only while open, and calls the latest callback", () => {
    const first = vi.fn();
    const latest = vi.fn();
    const view = render(<Popup open={false} dismiss={first} />);
    fireEvent.pointerDown(document.body);
    fireEvent.keyDown(document, { key: "Escape" });
    view.rerender(<Popup open dismiss={first} />);
    view.rerender(<Popup open dismiss={latest} />);
    fireEvent.keyDown(document, { key: "Escape" });
    view.rerender(<Popup open={false} dismiss={latest} />);
    fireEvent.pointerDown(document.body);
    expect(first).not.toHaveBeenCalled();
    expect(latest.mock.calls).toEqual([["escape"]]);
  });
});

describe("useEscape", () => {
  it("answers Escape alone, and only while active", () => {
    const onEscape = vi.fn();
    const view = render(<Dialog active onEscape={onEscape} />);
    fireEvent.pointerDown(document.body);
    fireEvent.keyDown(document, { key: "Escape" });
    view.rerender(<Dialog active={false} onEscape={onEscape} />);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onEscape).toHaveBeenCalledTimes(1);
  });
});
