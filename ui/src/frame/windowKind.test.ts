import { describe, expect, it } from "vitest";

import { chooseView, labelOutsideShell, windowClass } from "./windowKind";

describe("chooseView", () => {
  it.each([
    ["?overlay=", "main", { view: "pointer", broadcast: "" }],
    ["?overlay=abc%2Fscreen-1.hang", "panel", { view: "pointer", broadcast: "abc/screen-1.hang" }],
    ["", "panel", { view: "panel" }],
    ["", "chat", { view: "chat" }],
    ["", "main", { view: "main" }],
    ["", "overlay-0", { view: "main" }],
    ["?window=chat", "x", { view: "main" }],
  ])("query %j in window %j", (search, label, want) => {
    expect(chooseView(search, () => label)).toEqual(want);
  });

  it("asks for the label only without overlay", () => {
    let asked = 0;
    chooseView("?overlay=x", () => {
      asked++;
      return "main";
    });
    expect(asked).toBe(0);
  });

  it("gives each kind its document class", () => {
    expect(windowClass({ view: "pointer", broadcast: "" })).toBe("overlay-window");
    expect(windowClass({ view: "panel" })).toBe("panel-window");
    expect(windowClass({ view: "chat" })).toBe("panel-window");
    expect(windowClass({ view: "main" })).toBeNull();
  });

  it("outside the shell reads the window query parameter", () => {
    expect(chooseView("?window=chat", () => labelOutsideShell("?window=chat"))).toEqual({ view: "chat" });
    expect(labelOutsideShell("")).toBe("main");
  });
});
