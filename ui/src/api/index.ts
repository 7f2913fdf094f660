// Typed access to the back end: the bridge's command functions with the records they answer,
// and the event subscriptions with their payloads.
import { commands as raw, listen, type Unlisten } from "../frame/bridge";
import type {
  Account,
  DeviceError,
  DeviceList,
  DisplayInfo,
  DisplayPreview,
  Environment,
  FileProgress,
  LiveInfo,
  MirrorPicture,
  Profile,
  ScheduledSession,
  StreamStats,
  StreamStatus,
  Target,
  UpdateOffer,
  UpdateProgress,
} from "./types";

export type { Unlisten };
export * from "./types";

export const api = {
  ...raw,
  list_displays: () => raw.list_displays() as Promise<DisplayInfo[]>,
  display_previews: () => raw.display_previews() as Promise<DisplayPreview[]>,
  live_info: () => raw.live_info() as Promise<LiveInfo | null>,
  list_microphones: () => raw.list_microphones() as Promise<DeviceList>,
  list_cameras: () => raw.list_cameras() as Promise<DeviceList>,
  environment: () => raw.environment() as Promise<Environment>,
  set_environment: (target: Target) => raw.set_environment(target) as Promise<Account | null>,
  account: () => raw.account() as Promise<Account | null>,
  sign_in: (email: string, code: string, name: string) => raw.sign_in(email, code, name) as Promise<Account>,
  profile: () => raw.profile() as Promise<Profile>,
  save_profile: (name: string, headline: string) => raw.save_profile(name, headline) as Promise<Profile>,
  set_photo: (jpeg: Uint8Array) => raw.set_photo(jpeg) as Promise<Profile>,
  remove_photo: () => raw.remove_photo() as Promise<Profile>,
  change_email: (newEmail: string, code: string) => raw.change_email(newEmail, code) as Promise<Account>,
  scheduled_sessions: () => raw.scheduled_sessions() as Promise<ScheduledSession[]>,
  check_update: () => raw.check_update() as Promise<UpdateOffer | null>,
};

interface Events {
  "stream-status": StreamStatus;
  "stream-stats": StreamStats;
  "mic-error": DeviceError;
  "camera-error": DeviceError;
  mirror: MirrorPicture;
  "file-progress": FileProgress;
  "update-progress": UpdateProgress;
}

export function on<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): Promise<Unlisten> {
  return listen<Events[E]>(event, handler);
}
