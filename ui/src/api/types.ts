// The records that commands answer and events carry, as the interface reads them. Written once
// here so that views, the mock backend and the shared fixtures agree on one shape.

export interface Account {
  id: string;
  email: string;
  name: string;
}

export interface Profile {
  name: string;
  headline: string | null;
  photo: string | null;
}

export type Target = "production" | "local";

export interface Environment {
  target: Target;
  base: string;
  switchable: boolean;
  // Why the service address override was not taken, or null.
  note?: string | null;
}

// A display id is "monitor:" and a device name; null stands for the main display.
export type DisplayId = string | null;

export interface DisplayInfo {
  id: DisplayId;
  name: string;
  width: number;
  height: number;
  primary?: boolean;
}

export interface DisplayPreview {
  id: string;
  image: string;
}

export interface PreparedSession {
  id: string;
  watch_url: string;
  invite_url: string;
  password: string;
}

export interface LiveInfo extends PreparedSession {
  host_url: string;
  started_at: number;
  record: boolean;
  mic: boolean;
  camera: boolean;
  paused: boolean;
  redact: boolean;
  screens: DisplayId[];
  // The stream's last reported state, for a window that missed the status events.
  state: "connecting" | "live";
}

export type StreamState = "connecting" | "live" | "ended" | "error";

export interface StreamStatus {
  session: string;
  state: StreamState;
  message?: string | null;
  // While connecting after a failed attempt: how long until the next one.
  retry_in_ms?: number | null;
}

export type Redaction = "on" | "off" | "unavailable" | "failing";

// Every key but `session` may be missing.
export interface StreamStats {
  session: string;
  rtt_ms?: number | null;
  send_bps?: number | null;
  loss?: number | null;
  bitrate_bps?: number | null;
  watching?: boolean;
  fps?: number | null;
  fps_target?: number | null;
  fps_limited?: boolean;
  max_fps?: number | null;
  record?: boolean;
  mic?: boolean;
  camera?: boolean;
  paused?: boolean;
  redaction?: Redaction;
  talking?: number;
  speaking?: string[];
  trail?: boolean;
  zoom?: boolean;
  text?: boolean;
}

export interface DeviceError {
  session: string;
  message: string;
}

export interface InputDevice {
  id: string;
  name: string;
  default?: boolean;
}

export interface DeviceList {
  devices: InputDevice[];
  error?: string | null;
}

export interface MirrorPicture {
  screen: string | null;
  image: string;
}

export interface FileProgress {
  upload: string;
  sent: number;
  total: number;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface UpdateOffer {
  version: string;
  notes?: string | null;
}

export interface ChatMoment {
  broadcast: string;
  stream_ms: number;
}

export interface SharedFile {
  id: string;
  name: string;
  size: number;
  kind?: string;
  status: string;
  created_at?: number;
  downloads: number;
}

export interface Plan {
  title: string | null;
  about: string | null;
  at: number;
  invite: string[];
  listed: boolean;
  requests_while_live: boolean;
  open: boolean;
  time_zone: string | null;
}

export interface Invited {
  email: string;
  arrived: boolean;
}

export interface JoinRequest {
  id: string;
  name: string;
  email: string;
  interest: string | null;
  asked_at: number;
}

export interface Subscriber {
  name: string;
  subscribed_at: number;
}

export interface Announcement {
  body: string;
  posted_at: number;
}

export interface Waiting {
  id: string;
  name: string;
  came_at: number;
  here: boolean;
}

export interface ScheduledSession {
  id: string;
  watch_url: string;
  invite_url: string;
  password: string;
  title: string | null;
  about: string | null;
  scheduled_for: number;
  first_scheduled_for: number;
  lapsed: boolean;
  listed: boolean;
  requests_while_live: boolean;
  open: boolean;
  invited: Invited[];
  requests: JoinRequest[];
  subscribers: Subscriber[];
  reminder_before: number;
  announcements: Announcement[];
  waiting: Waiting[];
  host_url: string;
}

export interface PastSession {
  id: string;
  watch_url: string;
  created_at: number;
  live: boolean;
  recording: string;
  duration_ms: number;
  people_count: number;
}

export interface SessionScreen {
  broadcast: string;
  name: string | null;
  status: string;
  duration_ms: number | null;
  size: number | null;
}

export interface SessionPerson {
  id: string;
  name: string;
  host: boolean;
  joined_at: number;
}

export interface SessionMessage {
  id: string;
  name: string;
  body: string;
  host: boolean;
  pinned: boolean;
  quote: string | null;
  t: number | null;
  broadcast?: string;
  created_at: number;
}

export interface SessionCopy {
  quote: string;
  count: number;
  live: boolean;
  replay: boolean;
}

export interface SessionDetail extends PastSession {
  host_url: string;
  chat_off: boolean;
  media_expires_at: number;
  recordings: SessionScreen[];
  people: SessionPerson[];
  messages: SessionMessage[];
  files: SharedFile[];
  copied: SessionCopy[];
}

export interface FoundLine {
  line: string;
  t: number;
  recording: string;
  broadcast: string;
  screen: string;
}

export interface FoundSession {
  id: string;
  created_at: number;
  watch_url: string;
  count: number;
  lines: FoundLine[];
}
