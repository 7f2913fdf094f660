// The transparent sheet over a shared display that draws the viewers' pointers.
export function PointerSheet(_props: { broadcast: string }) {
  return null;
}
