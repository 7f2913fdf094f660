// The mock backend: answers every command and emits events from state kept in the page, so that
// each view can be driven through its states in an ordinary browser. No network, no files.
import type {
  Account,
  FoundSession,
  LiveInfo,
  Plan,
  Profile,
  ScheduledSession,
  SharedFile,
  StreamStats,
  Target,
} from "../api/types";
import type { AnswerOf, ArgsOf, CommandName } from "../api/contract";
import type { OutsideBackend } from "../frame/bridge";
import * as data from "./data";
import type { Scene } from "./data";

type Listener = (payload: unknown) => void;
type Offered = Exclude<CommandName, "set_voice_policy" | "chat_moment">;
type MockOps = { [N in Offered]: (args: ArgsOf<N>) => AnswerOf<N> | Promise<AnswerOf<N>> };
type Args = Record<string, unknown>;
interface Switches {
  mic: boolean;
  camera: boolean;
  paused: boolean;
  redact: boolean;
}

export interface MockOptions {
  scene: Scene;
  signedIn: boolean;
  // Windows other than the main one start a session of their own on their first `live_info`.
  mainWindow: boolean;
  random?: () => number;
  now?: () => number;
  log?: (line: string) => void;
  openTab?: (url: string) => void;
}

const SIGNED_OUT = "You're signed out.";
const WRONG_CODE = "That code isn't right. Check it and try again.";
const SAME_ADDRESS = "That's the address you already have.";
const NOT_LISTED = "That session isn't on your list any more.";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

interface Live {
  info: LiveInfo;
  tick: number;
  rtt: number;
  timer: ReturnType<typeof setInterval>;
}

export class MockBackend implements OutsideBackend {
  private readonly scene: Scene;
  private readonly mainWindow: boolean;
  private readonly random: () => number;
  private readonly now: () => number;
  private readonly log: (line: string) => void;
  private readonly openTab: (url: string) => void;
  private readonly listeners = new Map<string, Set<Listener>>();

  private account: Account | null;
  private profile: { headline: string | null; photo: string | null };
  private target: Target = "local";
  private scheduled: ScheduledSession[];
  private files: SharedFile[];
  private live: Live | null = null;
  private switches: Switches = { mic: true, camera: false, paused: false, redact: false };

  constructor(options: MockOptions) {
    this.scene = options.scene;
    this.mainWindow = options.mainWindow;
    this.random = options.random ?? Math.random;
    this.now = options.now ?? Date.now;
    this.log = options.log ?? ((line) => console.info(line));
    this.openTab = options.openTab ?? ((url) => window.open(url, "_blank", "noopener,noreferrer"));
    this.account = options.signedIn ? { ...data.ACCOUNT[this.scene] } : null;
    this.profile = { headline: data.HEADLINE[this.scene], photo: null };
    const nowS = this.seconds();
    this.scheduled = data.scheduledSessions(nowS);
    this.files = data.firstFiles(nowS);
  }

  listen(event: string, handler: Listener): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  call(command: string, args: unknown): Promise<unknown> {
    const op = (this.ops as Record<string, (a: unknown) => unknown>)[command];
    if (!op) return Promise.reject(`${command} is not offered by the preview`);
    try {
      return Promise.resolve(op(args as Args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  private emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  private seconds(): number {
    return Math.floor(this.now() / 1000);
  }

  private between(lo: number, hi: number): number {
    return lo + this.random() * (hi - lo);
  }

  private signedIn(): Account {
    if (!this.account) throw SIGNED_OUT;
    return this.account;
  }

  private profileRecord(): Profile {
    return { name: this.account?.name ?? "", headline: this.profile.headline, photo: this.profile.photo };
  }

  private setPhoto(url: string | null): void {
    if (this.profile.photo) URL.revokeObjectURL(this.profile.photo);
    this.profile.photo = url;
  }

  private sessionId(): string {
    return data.SESSION_ID[this.scene];
  }

  private liveInfo(): LiveInfo | null {
    if (!this.live) return null;
    return { ...this.live.info, ...this.switches, screens: [...this.live.info.screens] };
  }

  private startLive(a: { displays: (string | null)[]; record: boolean; mic: boolean; camera: boolean }): LiveInfo {
    const id = this.sessionId();
    this.switches = { mic: a.mic, camera: a.camera, paused: false, redact: false };
    const info: LiveInfo = {
      id,
      watch_url: data.watchUrl(id),
      invite_url: data.inviteUrl(id),
      host_url: data.hostUrl(id),
      password: data.SAMPLE_PASSWORD,
      started_at: this.now(),
      record: a.record,
      ...this.switches,
      screens: [...a.displays],
      state: "connecting",
    };
    if (this.live) clearInterval(this.live.timer);
    const live: Live = { info, tick: 0, rtt: 42, timer: setInterval(() => this.sample(live), 1000) };
    this.live = live;
    setTimeout(() => {
      if (this.live !== live) return;
      live.info.state = "live";
      this.emit("stream-status", { session: id, state: "live" });
    }, 600);
    return this.liveInfo()!;
  }

  private sample(live: Live): void {
    live.tick += 1;
    live.rtt = Math.min(160, Math.max(28, live.rtt + this.between(-6, 6)));
    const t = live.tick;
    const limited = t > 20 && t % 40 < 12;
    const target = t <= 3 ? 30 : t <= 8 || limited ? 45 : 60;
    let speaking: string[];
    if (this.scene === "class") speaking = ["p_class_4"];
    else {
      speaking = this.random() < 0.7 ? [`viewer_${Math.floor(this.random() * 30)}`] : [];
      if (this.random() < 0.3) speaking.push("viewer_7");
    }
    const stats: StreamStats = {
      session: live.info.id,
      rtt_ms: Math.round(live.rtt),
      send_bps: Math.round(this.between(18e6, 22e6)),
      loss: this.random() < 0.9 ? 0 : 0.004,
      bitrate_bps: Math.round(this.between(2.6e6, 3.5e6)),
      watching: true,
      fps: target - Math.floor(this.random() * 3),
      fps_target: target,
      fps_limited: limited,
      max_fps: 60,
      record: live.info.record,
      mic: this.switches.mic,
      camera: this.switches.camera,
      paused: this.switches.paused,
      redaction: this.switches.redact ? "on" : "off",
      talking: this.switches.mic ? 1 : 0,
      speaking,
      trail: true,
      zoom: true,
      text: true,
    };
    this.emit("stream-stats", stats);
  }

  private store(key: keyof Switches, value: boolean): null {
    this.switches[key] = value;
    return null;
  }

  private planned(s: ScheduledSession, plan: Plan): ScheduledSession {
    const invited = [...s.invited];
    for (const email of plan.invite ?? []) {
      if (!invited.some((i) => i.email === email)) invited.push({ email, arrived: false });
    }
    return {
      ...s,
      title: plan.title,
      about: plan.about,
      scheduled_for: plan.at,
      lapsed: false,
      listed: plan.listed,
      requests_while_live: plan.listed ? plan.requests_while_live : false,
      open: plan.listed ? plan.open : false,
      invited,
    };
  }

  private search(query: string): FoundSession[] {
    const q = query.trim().toLowerCase();
    const out: FoundSession[] = [];
    data.pastSessions("default", this.seconds()).forEach((s, si) => {
      if (s.live) return;
      const lines = data.SEARCH_LINES.flatMap((line, li) =>
        line.toLowerCase().includes(q)
          ? [{ line, t: 40 + 95 * li + 30 * si, recording: `rec_${s.id}`, broadcast: "screen.hang", screen: data.DISPLAYS[1].name }]
          : [],
      );
      if (lines.length > 0) out.push({ id: s.id, created_at: s.created_at, watch_url: s.watch_url, count: lines.length, lines });
    });
    return out;
  }

  // Every command of the contract but the two the bridge answers itself, each answering its
  // record: the compiler holds the preview to the program's shapes.
  private readonly ops: MockOps = {
    list_displays: () => data.DISPLAYS.map((d) => ({ ...d })),
    display_previews: () => data.PREVIEWS.map((p) => ({ ...p })),
    go_live: (a: Args) => {
      if (a.scheduled) this.scheduled = this.scheduled.filter((s) => s.id !== a.scheduled);
      return this.startLive({
        displays: (a.displays as (string | null)[]) ?? [],
        record: Boolean(a.record),
        mic: Boolean(a.mic),
        camera: Boolean(a.camera),
      });
    },
    prepare_live: async () => {
      await sleep(300);
      const id = this.sessionId();
      return { id, watch_url: data.watchUrl(id), invite_url: data.inviteUrl(id), password: data.SAMPLE_PASSWORD };
    },
    discard_prepared: () => null,
    live_info: () => {
      if (this.mainWindow) return this.liveInfo();
      if (!this.live) this.startLive({ displays: [], record: true, mic: true, camera: false });
      const info = this.liveInfo()!;
      return { ...info, started_at: info.started_at - 83_000 };
    },
    stop: () => {
      const live = this.live;
      if (live) clearInterval(live.timer);
      this.live = null;
      this.switches.paused = false;
      if (live) this.emit("stream-status", { session: live.info.id, state: "ended" });
      return null;
    },
    add_screens: async (a: Args) => {
      await sleep(900);
      const live = this.live;
      if (!live) return [];
      for (const id of a.displays as (string | null)[]) if (!live.info.screens.includes(id)) live.info.screens.push(id);
      return [...live.info.screens];
    },
    remove_screens: async (a: Args) => {
      await sleep(400);
      const live = this.live;
      if (!live) return [];
      const drop = a.displays as (string | null)[];
      const left = live.info.screens.filter((id) => !drop.includes(id));
      if (left.length === 0) throw "it's the only screen being streamed; stop streaming instead";
      live.info.screens = left;
      return [...left];
    },
    set_paused: (a: Args) => this.store("paused", Boolean(a.paused)),
    set_redact: (a: Args) => this.store("redact", Boolean(a.enabled)),
    set_mic: (a: Args) => this.store("mic", Boolean(a.enabled)),
    set_camera: (a: Args) => this.store("camera", Boolean(a.enabled)),
    set_mic_device: () => null,
    set_camera_device: () => null,
    show_panel: () => null,
    fold_chat: () => null,
    set_mirror: () => null,
    list_microphones: () => structuredClone(data.MICROPHONES),
    list_cameras: () => structuredClone(data.CAMERAS),
    open_page: (a: Args) => {
      this.openTab(String(a.url));
      return null;
    },
    check_update: () => (this.scene === "class" ? null : { ...data.UPDATE }),
    install_update: () => {
      for (let i = 0; i <= 20; i++) {
        setTimeout(() => this.emit("update-progress", { downloaded: Math.round((data.UPDATE_TOTAL * i) / 20), total: data.UPDATE_TOTAL }), 100 * i);
      }
      return null;
    },
    account: () => (this.account ? { ...this.account } : null),
    send_code: async (a: Args) => {
      await sleep(400);
      this.log(`[mock] the sign-in code for ${String(a.email)} is ${data.SAMPLE_CODE}`);
      return data.SAMPLE_CODE;
    },
    sign_in: async (a: Args) => {
      await sleep(400);
      if (String(a.code).trim() !== data.SAMPLE_CODE) throw WRONG_CODE;
      this.account = { id: data.ACCOUNT[this.scene].id, email: String(a.email).trim(), name: String(a.name).trim() };
      return { ...this.account };
    },
    profile: () => {
      this.signedIn();
      return this.profileRecord();
    },
    save_profile: async (a: Args) => {
      await sleep(300);
      const account = this.signedIn();
      account.name = String(a.name).trim();
      const headline = String(a.headline).replace(/\s+/g, " ").trim();
      this.profile.headline = headline === "" ? null : headline;
      return this.profileRecord();
    },
    set_photo: async (bytes: Args | Uint8Array) => {
      await sleep(400);
      const body = bytes instanceof Uint8Array ? bytes : new Uint8Array();
      this.setPhoto(URL.createObjectURL(new Blob([body as BlobPart], { type: "image/jpeg" })));
      return this.profileRecord();
    },
    remove_photo: () => {
      this.signedIn();
      this.setPhoto(null);
      return this.profileRecord();
    },
    confirm_current_email: async () => {
      await sleep(400);
      this.signedIn();
      return data.SAMPLE_CODE;
    },
    request_email_change: async (a: Args) => {
      await sleep(400);
      const account = this.signedIn();
      if (String(a.code).trim() !== data.SAMPLE_CODE) throw WRONG_CODE;
      if (String(a.newEmail).trim().toLowerCase() === account.email.toLowerCase()) throw SAME_ADDRESS;
      return data.SAMPLE_CODE;
    },
    change_email: async (a: Args) => {
      await sleep(400);
      const account = this.signedIn();
      if (String(a.code).trim() !== data.SAMPLE_CODE) throw WRONG_CODE;
      account.email = String(a.newEmail).trim().toLowerCase();
      return { ...account };
    },
    sign_out: () => {
      this.account = null;
      return null;
    },
    environment: () => ({
      target: this.target,
      base: this.target === "local" ? data.LOCAL_BASE : data.PRODUCTION_ORIGIN,
      switchable: this.scene === "default",
      note: null,
    }),
    set_environment: (a: Args) => {
      this.target = a.target === "production" ? "production" : "local";
      return this.account ? { ...this.account } : null;
    },
    scheduled_sessions: async () => {
      await sleep(200);
      return structuredClone([...this.scheduled].sort((x, y) => x.scheduled_for - y.scheduled_for));
    },
    schedule_session: async (a: Args) => {
      await sleep(300);
      const plan = a.plan as Plan;
      const id = `sched_mock_${this.scheduled.length + 1}_${Math.floor(this.random() * 1e6)}`;
      const fresh = this.planned(data.scheduledSession(id, plan.at), plan);
      this.scheduled.push(fresh);
      return structuredClone(fresh);
    },
    reschedule_session: async (a: Args) => {
      await sleep(300);
      const i = this.scheduled.findIndex((s) => s.id === a.id);
      if (i < 0) throw NOT_LISTED;
      this.scheduled[i] = this.planned(this.scheduled[i], a.plan as Plan);
      return structuredClone(this.scheduled[i]);
    },
    cancel_scheduled: async (a: Args) => {
      await sleep(300);
      this.scheduled = this.scheduled.filter((s) => s.id !== a.id);
      return null;
    },
    announce: async (a: Args) => {
      await sleep(300);
      const s = this.scheduled.find((x) => x.id === a.id);
      if (!s) throw NOT_LISTED;
      s.announcements.unshift({ body: String(a.body), posted_at: this.seconds() });
      return structuredClone(s);
    },
    decide_request: async (a: Args) => {
      await sleep(300);
      for (const s of this.scheduled) if (s.id === a.id) s.requests = s.requests.filter((r) => r.id !== a.participant);
      return null;
    },
    my_sessions: () => data.pastSessions(this.scene, this.seconds()),
    session_detail: (a: Args) => data.sessionDetail(this.scene, this.seconds(), String(a.id)),
    search_library: (a: Args) => this.search(String(a.query)),
    pick_files: () => [...data.PICKED_FILES],
    session_files: () => structuredClone(this.files),
    upload_file: async (a: Args) => {
      const path = String(a.path);
      const upload = String(a.upload);
      const name = path.slice(path.lastIndexOf("/") + 1);
      const size = 4_000_000 + Math.floor(this.random() * 30_000_000);
      for (let sent = 0; sent < size; sent += 2_000_000) {
        this.emit("file-progress", { upload, sent, total: size });
        await sleep(250);
      }
      const file: SharedFile = {
        id: crypto.randomUUID(),
        name,
        size,
        kind: name.endsWith(".pdf") ? "application/pdf" : "application/zip",
        status: "ready",
        created_at: this.seconds(),
        downloads: 0,
      };
      this.files.push(file);
      return { ...file };
    },
    remove_file: (a: Args) => {
      this.files = this.files.filter((f) => f.id !== a.id);
      return null;
    },
  };
}
