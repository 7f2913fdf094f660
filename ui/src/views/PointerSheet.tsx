// The transparent sheet over a shared display that draws the viewers' pointers.
export { PointerSheet } from "./pointer/PointerSheet";
