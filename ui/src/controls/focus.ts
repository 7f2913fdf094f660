// Keyboard focus: the ring every control shows when focused by keyboard, and the Tab order of a
// window kept inside its page.

// A 2 px accent outline 2 px off the edge, only for keyboard focus (the shared Button's look).
export const FOCUS_RING = "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent";

const CANDIDATES = "a[href], button, input, select, textarea, [tabindex], [contenteditable=''], [contenteditable='true']";

// The elements Tab visits, in the order it visits them.
export function tabStops(root: ParentNode): HTMLElement[] {
  const stops = [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (e) =>
      e.tabIndex >= 0 &&
      !(e as HTMLButtonElement).disabled &&
      !(e instanceof HTMLInputElement && e.type === "hidden") &&
      e.closest("[inert]") === null &&
      e.getClientRects().length > 0 &&
      getComputedStyle(e).visibility !== "hidden",
  );
  // Positive indexes come first, in their order; the rest keep the document's order.
  return stops
    .map((e, i) => ({ e, i }))
    .sort((a, b) => (a.e.tabIndex || Infinity) - (b.e.tabIndex || Infinity) || a.i - b.i)
    .map(({ e }) => e);
}

// A window of the program has no browser around its page: Tab from the last control would stop
// on the page itself, where nothing shows the focus. It comes back to the first control instead,
// and Shift+Tab from the first goes to the last. Gives the function that stops it.
export function keepTabInPage(doc: Document = document): () => void {
  const key = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    const stops = tabStops(doc);
    if (stops.length === 0) return;
    const active = doc.activeElement;
    if (e.shiftKey && (active === stops[0] || active === doc.body || active === null)) {
      e.preventDefault();
      stops[stops.length - 1].focus();
    } else if (!e.shiftKey && active === stops[stops.length - 1]) {
      e.preventDefault();
      stops[0].focus();
    }
  };
  doc.addEventListener("keydown", key);
  return () => doc.removeEventListener("keydown", key);
}
