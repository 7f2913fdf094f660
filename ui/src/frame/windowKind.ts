// The view of a window, chosen once when the page loads.

export type WindowKind =
  | { view: "pointer"; broadcast: string }
  | { view: "panel" }
  | { view: "chat" }
  | { view: "main" };

// `search` is the page address's query; `label` the window's label (asked only without
// `overlay`).
export function chooseView(search: string, label: () => string): WindowKind {
  const overlay = new URLSearchParams(search).get("overlay");
  if (overlay !== null) return { view: "pointer", broadcast: overlay };
  const name = label();
  if (name === "panel") return { view: "panel" };
  if (name === "chat") return { view: "chat" };
  return { view: "main" };
}

// The class the document element carries for a window kind, if any.
export function windowClass(kind: WindowKind): string | null {
  if (kind.view === "pointer") return "overlay-window";
  if (kind.view === "panel" || kind.view === "chat") return "panel-window";
  return null;
}

// Outside the shell the label comes from the query parameter `window`, `main` without one.
export function labelOutsideShell(search: string): string {
  return new URLSearchParams(search).get("window") ?? "main";
}
