// The bridge: one asynchronous function per back-end command and one subscription per back-end
// event. Inside the desktop shell they go to the shell; in an ordinary browser to the outside
// backend. A refused command rejects with the back end's error text, unchanged.
import { inShell, shell, type Unlisten } from "./shell";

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

function call<T>(command: string, args?: Record<string, unknown> | Uint8Array): Promise<T> {
  if (shell) return shell.invoke(command, args ?? {}) as Promise<T>;
  return outside.call(command, args ?? {}) as Promise<T>;
}

const pageLoaded = typeof performance !== "undefined" ? performance.now() : 0;

type Id = string;
type Ids = (Id | null)[] | null;

export const commands = {
  list_displays: () => call<unknown[]>("list_displays"),
  display_previews: () => call<{ id: string; image: string }[]>("display_previews"),
  go_live: (a: {
    displays: Ids;
    record: boolean;
    mic: boolean;
    micDevice: string | null;
    camera: boolean;
    cameraDevice: string | null;
    scheduled?: string | null;
  }) => call<unknown>("go_live", { ...a, scheduled: a.scheduled ?? null }),
  prepare_live: (record: boolean) => call<unknown>("prepare_live", { record }),
  discard_prepared: () => call<null>("discard_prepared"),
  live_info: () => call<unknown | null>("live_info"),
  stop: () => call<null>("stop"),
  add_screens: (displays: Ids) => call<(Id | null)[]>("add_screens", { displays }),
  remove_screens: (displays: Ids) => call<(Id | null)[]>("remove_screens", { displays }),
  set_paused: (paused: boolean) => call<null>("set_paused", { paused }),
  set_redact: (enabled: boolean) => call<null>("set_redact", { enabled }),
  set_mirror: (enabled: boolean) => call<null>("set_mirror", { enabled }),
  set_mic: (enabled: boolean) => call<null>("set_mic", { enabled }),
  set_mic_device: (device: string | null) => call<null>("set_mic_device", { device }),
  list_microphones: () => call<unknown>("list_microphones"),
  set_camera: (enabled: boolean) => call<null>("set_camera", { enabled }),
  set_camera_device: (device: string | null) => call<null>("set_camera_device", { device }),
  list_cameras: () => call<unknown>("list_cameras"),
  set_voice_policy: (blocked: string[], allowedOnly: string[] | null) =>
    inShell ? call<null>("set_voice_policy", { blocked, allowedOnly }) : Promise.resolve(null),
  chat_moment: () =>
    inShell
      ? call<{ broadcast: string; stream_ms: number } | null>("chat_moment")
      : Promise.resolve({ broadcast: "screen.hang", stream_ms: Math.floor(performance.now() - pageLoaded) }),
  show_panel: (panel: boolean) => call<null>("show_panel", { panel }),
  fold_chat: (open: boolean) => call<null>("fold_chat", { open }),
  pick_files: () => call<string[]>("pick_files"),
  session_files: () => call<unknown[]>("session_files"),
  upload_file: (path: string, upload: string) => call<unknown>("upload_file", { path, upload }),
  remove_file: (id: string) => call<null>("remove_file", { id }),
  environment: () => call<{ target: string; base: string; switchable: boolean }>("environment"),
  set_environment: (target: string) => call<unknown | null>("set_environment", { target }),
  account: () => call<unknown | null>("account"),
  send_code: (email: string) => call<string | null>("send_code", { email }),
  sign_in: (email: string, code: string, name: string) => call<unknown>("sign_in", { email, code, name }),
  sign_out: () => call<null>("sign_out"),
  profile: () => call<unknown>("profile"),
  save_profile: (name: string, headline: string) => call<unknown>("save_profile", { name, headline }),
  set_photo: (jpeg: Uint8Array) => call<unknown>("set_photo", jpeg),
  remove_photo: () => call<unknown>("remove_photo"),
  confirm_current_email: () => call<string | null>("confirm_current_email"),
  request_email_change: (newEmail: string, code: string) =>
    call<string | null>("request_email_change", { newEmail, code }),
  change_email: (newEmail: string, code: string) => call<unknown>("change_email", { newEmail, code }),
  scheduled_sessions: () => call<unknown[]>("scheduled_sessions"),
  schedule_session: (plan: unknown) => call<unknown>("schedule_session", { plan }),
  reschedule_session: (id: string, plan: unknown) => call<null>("reschedule_session", { id, plan }),
  cancel_scheduled: (id: string) => call<null>("cancel_scheduled", { id }),
  announce: (id: string, body: string) => call<null>("announce", { id, body }),
  decide_request: (id: string, participant: string, approve: boolean) =>
    call<null>("decide_request", { id, participant, approve }),
  my_sessions: () => call<unknown[]>("my_sessions"),
  session_detail: (id: string) => call<unknown>("session_detail", { id }),
  search_library: (query: string) => call<unknown[]>("search_library", { query }),
  open_page: (url: string) => call<null>("open_page", { url }),
  check_update: () => call<{ version: string; notes?: string } | null>("check_update"),
  install_update: () => call<null>("install_update"),
};

export type EventName =
  | "stream-status"
  | "stream-stats"
  | "mic-error"
  | "camera-error"
  | "mirror"
  | "file-progress"
  | "update-progress";

// Registers a listener for one back-end event; the listener gets the payload alone.
export function listen<T = unknown>(event: EventName, handler: (payload: T) => void): Promise<Unlisten> {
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
