// Whether the page runs where a bridge was expected but none came: the program serves its pages
// under its own scheme, and such a page without the shell object must not fall back to the mock.
import { inShell } from "./shell";

export const APP_PROTOCOL = "vellora:";

export function isBridgeMissing(shellPresent: boolean, protocol: string): boolean {
  return !shellPresent && protocol === APP_PROTOCOL;
}

export const bridgeMissing = isBridgeMissing(inShell, typeof location === "undefined" ? "" : location.protocol);
