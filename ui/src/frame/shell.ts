// The window shell's page-side object, injected before any page script runs. Its presence when
// the script starts is what tells the page that it runs inside the desktop shell.

export type Unlisten = () => void;

export interface ShellBridge {
  readonly label: string;
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  startDragging(): Promise<void>;
}

declare global {
  interface Window {
    __VELLORA_SHELL__?: ShellBridge;
  }
}

export function findShell(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VELLORA_SHELL__;
}

// Tested once when the script starts; every bridge function branches on it for the page's life.
export const shell: ShellBridge | undefined = findShell();
export const inShell = shell !== undefined;
