// The back end's commands and events as the interface reaches them: each command's argument keys
// with their types and the record it answers, and each event's payload. The back end's table
// states the same commands in tests/fixtures/ui/commands.json, and a test holds this contract to
// that file, so neither side can change a name, key or answer alone.
import type {
  Account,
  ChatMoment,
  DeviceError,
  DeviceList,
  DisplayId,
  DisplayInfo,
  DisplayPreview,
  Environment,
  FileProgress,
  FoundSession,
  LiveInfo,
  MirrorPicture,
  PastSession,
  Plan,
  PreparedSession,
  Profile,
  ScheduledSession,
  SessionDetail,
  SharedFile,
  StreamStats,
  StreamStatus,
  Target,
  UpdateOffer,
  UpdateProgress,
} from "./types";

// What a value of each argument type is.
export interface ArgValues {
  text: string;
  boolean: boolean;
  optional_text: string | null;
  optional_text_list: (string | null)[];
  text_list: string[];
  optional_text_list_or_null: string[] | null;
  plan: Plan;
  target: Target;
}

export type ArgType = keyof ArgValues;

// Arguments of these types may be left out; the bridge sends them as null, as the back end reads
// a missing one.
export const MAY_BE_LEFT_OUT = ["optional_text", "optional_text_list_or_null"] as const satisfies readonly ArgType[];
type MayBeLeftOut = (typeof MAY_BE_LEFT_OUT)[number];

// The records that answers name; "null" answers nothing.
export interface Answers {
  null: null;
  text: string;
  Account: Account;
  ChatMoment: ChatMoment;
  DeviceList: DeviceList;
  DisplayId: DisplayId;
  DisplayInfo: DisplayInfo;
  DisplayPreview: DisplayPreview;
  Environment: Environment;
  FoundSession: FoundSession;
  LiveInfo: LiveInfo;
  PastSession: PastSession;
  PreparedSession: PreparedSession;
  Profile: Profile;
  ScheduledSession: ScheduledSession;
  SessionDetail: SessionDetail;
  SharedFile: SharedFile;
  UpdateOffer: UpdateOffer;
}

// An answer's name: a record, "[]" for a list of it, "?" when it may also be null.
type AnswerName = `${keyof Answers}${"" | "[]"}${"" | "?"}`;

interface CommandSpec {
  // The argument keys with their types, or "bytes" when the payload is raw bytes.
  readonly args: "bytes" | { readonly [key: string]: ArgType };
  readonly answer: AnswerName;
}

export const COMMANDS = {
  account: { args: {}, answer: "Account?" },
  send_code: { args: { email: "text" }, answer: "text?" },
  sign_in: { args: { email: "text", code: "text", name: "text" }, answer: "Account" },
  sign_out: { args: {}, answer: "null" },
  confirm_current_email: { args: {}, answer: "text?" },
  request_email_change: { args: { newEmail: "text", code: "text" }, answer: "text?" },
  change_email: { args: { newEmail: "text", code: "text" }, answer: "Account" },
  profile: { args: {}, answer: "Profile" },
  save_profile: { args: { name: "text", headline: "text" }, answer: "Profile" },
  set_photo: { args: "bytes", answer: "Profile" },
  remove_photo: { args: {}, answer: "Profile" },
  environment: { args: {}, answer: "Environment" },
  set_environment: { args: { target: "target" }, answer: "Account?" },
  check_update: { args: {}, answer: "UpdateOffer?" },
  install_update: { args: {}, answer: "null" },
  open_page: { args: { url: "text" }, answer: "null" },
  show_panel: { args: { panel: "boolean" }, answer: "null" },
  fold_chat: { args: { open: "boolean" }, answer: "null" },
  prepare_live: { args: { record: "boolean" }, answer: "PreparedSession" },
  discard_prepared: { args: {}, answer: "null" },
  scheduled_sessions: { args: {}, answer: "ScheduledSession[]" },
  schedule_session: { args: { plan: "plan" }, answer: "ScheduledSession" },
  reschedule_session: { args: { id: "text", plan: "plan" }, answer: "ScheduledSession" },
  cancel_scheduled: { args: { id: "text" }, answer: "null" },
  announce: { args: { id: "text", body: "text" }, answer: "ScheduledSession" },
  decide_request: { args: { id: "text", participant: "text", approve: "boolean" }, answer: "null" },
  my_sessions: { args: {}, answer: "PastSession[]" },
  session_detail: { args: { id: "text" }, answer: "SessionDetail" },
  search_library: { args: { query: "text" }, answer: "FoundSession[]" },
  pick_files: { args: {}, answer: "text[]" },
  session_files: { args: {}, answer: "SharedFile[]" },
  upload_file: { args: { path: "text", upload: "text" }, answer: "SharedFile" },
  remove_file: { args: { id: "text" }, answer: "null" },
  list_displays: { args: {}, answer: "DisplayInfo[]" },
  display_previews: { args: {}, answer: "DisplayPreview[]" },
  go_live: { args: { displays: "optional_text_list", record: "boolean", mic: "boolean", micDevice: "optional_text", camera: "boolean", cameraDevice: "optional_text", scheduled: "optional_text" }, answer: "LiveInfo" },
  stop: { args: {}, answer: "null" },
  live_info: { args: {}, answer: "LiveInfo?" },
  add_screens: { args: { displays: "optional_text_list" }, answer: "DisplayId[]" },
  remove_screens: { args: { displays: "optional_text_list" }, answer: "DisplayId[]" },
  set_paused: { args: { paused: "boolean" }, answer: "null" },
  set_redact: { args: { enabled: "boolean" }, answer: "null" },
  set_mirror: { args: { enabled: "boolean" }, answer: "null" },
  set_camera: { args: { enabled: "boolean" }, answer: "null" },
  set_camera_device: { args: { device: "optional_text" }, answer: "null" },
  list_cameras: { args: {}, answer: "DeviceList" },
  chat_moment: { args: {}, answer: "ChatMoment?" },
  list_microphones: { args: {}, answer: "DeviceList" },
  set_mic: { args: { enabled: "boolean" }, answer: "null" },
  set_mic_device: { args: { device: "optional_text" }, answer: "null" },
  set_voice_policy: { args: { blocked: "text_list", allowedOnly: "optional_text_list_or_null" }, answer: "null" },
} as const satisfies Record<string, CommandSpec>;

export type CommandName = keyof typeof COMMANDS;
type Spec<N extends CommandName> = (typeof COMMANDS)[N];

type Decode<S extends string> = S extends `${infer T}?`
  ? Decode<T> | null
  : S extends `${infer T}[]`
    ? Decode<T>[]
    : S extends keyof Answers
      ? Answers[S]
      : never;

export type AnswerOf<N extends CommandName> = Decode<Spec<N>["answer"]>;

type Flat<T> = { [K in keyof T]: T[K] };
type ObjectArgs<A extends { readonly [key: string]: ArgType }> = Flat<
  { -readonly [K in keyof A as A[K] extends MayBeLeftOut ? never : K]: ArgValues[A[K]] } & {
    -readonly [K in keyof A as A[K] extends MayBeLeftOut ? K : never]?: ArgValues[A[K]];
  }
>;

export type ArgsOf<N extends CommandName> = Spec<N>["args"] extends "bytes"
  ? Uint8Array
  : Spec<N>["args"] extends { readonly [key: string]: ArgType }
    ? ObjectArgs<Spec<N>["args"]>
    : never;

// One function per command: no parameter when it takes no arguments, else its arguments as one
// record (or the bytes).
export type Commands = {
  [N in CommandName]: Spec<N>["args"] extends "bytes"
    ? (bytes: Uint8Array) => Promise<AnswerOf<N>>
    : keyof Spec<N>["args"] extends never
      ? () => Promise<AnswerOf<N>>
      : (args: ArgsOf<N>) => Promise<AnswerOf<N>>;
};

// The events the back end emits to every window, with the record of their payload.
export const EVENTS = {
  "stream-status": "StreamStatus",
  "stream-stats": "StreamStats",
  "mic-error": "DeviceError",
  "camera-error": "DeviceError",
  mirror: "MirrorPicture",
  "file-progress": "FileProgress",
  "update-progress": "UpdateProgress",
} as const satisfies Record<string, keyof Payloads>;

interface Payloads {
  StreamStatus: StreamStatus;
  StreamStats: StreamStats;
  DeviceError: DeviceError;
  MirrorPicture: MirrorPicture;
  FileProgress: FileProgress;
  UpdateProgress: UpdateProgress;
}

export type EventName = keyof typeof EVENTS;
export type Events = { [E in EventName]: Payloads[(typeof EVENTS)[E]] };
