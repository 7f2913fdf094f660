// The bridge: one asynchronous function per back-end command and one subscription per back-end
// event. Inside the desktop shell they go to the shell; in an ordinary browser to the outside
// backend. A refused command rejects with the back end's error text, unchanged.
import { COMMANDS, MAY_BE_LEFT_OUT, type CommandName, type Commands, type EventName, type Events } from "../api/contract";
import { shell, type Unlisten } from "./shell";

export type { Unlisten };

// What answers the bridge outside the shell. Until a mock backend is installed every command
// rejects, so nothing pretends to have worked.
export interface OutsideBackend {
  call(command: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

let outside: OutsideBackend = {
  call: (command) => Promise.reject(`${command} needs the desktop app`),
  listen: () => () => {},
};

export function installOutsideBackend(backend: OutsideBackend): void {
  outside = backend;
}

const pageLoaded = typeof performance !== "undefined" ? performance.now() : 0;

// Outside the shell these two answer here, with no back end asked.
const answeredHere: Partial<Record<CommandName, () => unknown>> = {
  set_voice_policy: () => null,
  chat_moment: () => ({ broadcast: "screen.hang", stream_ms: Math.floor(performance.now() - pageLoaded) }),
};

// Every declared key is sent: the ones that may be left out go as null.
function payload(command: CommandName, args: unknown): Record<string, unknown> | Uint8Array {
  const declared = COMMANDS[command].args;
  if (declared === "bytes") return args as Uint8Array;
  const sent: Record<string, unknown> = { ...(args as Record<string, unknown> | undefined) };
  for (const [key, type] of Object.entries(declared)) {
    if (sent[key] === undefined && (MAY_BE_LEFT_OUT as readonly string[]).includes(type)) sent[key] = null;
  }
  return sent;
}

function send(command: CommandName, args: unknown): Promise<unknown> {
  if (shell) return shell.invoke(command, payload(command, args));
  const here = answeredHere[command];
  if (here) return Promise.resolve(here());
  return outside.call(command, payload(command, args));
}

// One function per command of the contract, typed by its arguments and answer.
export const commands = Object.fromEntries(
  (Object.keys(COMMANDS) as CommandName[]).map((name) => [name, (args?: unknown) => send(name, args)]),
) as Commands;

// Registers a listener for one back-end event; the listener gets the payload alone.
export function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<Unlisten> {
  const h = handler as (payload: unknown) => void;
  if (shell) return shell.listen(event, h);
  if (event === "mirror") return Promise.resolve(() => {});
  return Promise.resolve(outside.listen(event, h));
}

export type FileDrop = { over: true } | { over: false; paths?: string[] };

// Files dragged over the current window from the desktop. Outside the shell nothing arrives.
export async function onFileDrop(handler: (drop: FileDrop) => void): Promise<Unlisten> {
  if (!shell) return () => {};
  const parts = await Promise.all([
    shell.listen("shell:drag-enter", () => handler({ over: true })),
    shell.listen("shell:drag-over", () => handler({ over: true })),
    shell.listen("shell:drag-leave", () => handler({ over: false })),
    shell.listen("shell:drag-drop", (payload) => {
      const paths = (payload as { paths?: unknown }).paths;
      handler({ over: false, paths: Array.isArray(paths) ? paths.map(String) : [] });
    }),
  ]);
  return () => parts.forEach((unlisten) => unlisten());
}

// Asks the shell to move the current window with the pointer; nothing outside the shell.
export function startDragging(): Promise<void> {
  return shell ? shell.startDragging() : Promise.resolve();
}

// The attribute that marks an element as a drag region of its window.
export const DRAG_REGION = "data-shell-drag-region";
