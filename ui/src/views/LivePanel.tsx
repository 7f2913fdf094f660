// The small always-on-top bar that takes the main window's place while live.
export { LivePanel } from "./panel/LivePanel";
