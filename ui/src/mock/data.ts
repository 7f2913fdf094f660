// Sample content of the preview: people, sessions, files and pictures. Nothing here is real.
import type {
  Account,
  DeviceList,
  DisplayInfo,
  JoinRequest,
  PastSession,
  ScheduledSession,
  SessionDetail,
  SharedFile,
} from "../api/types";

export const PRODUCTION_ORIGIN = "https://vellora.live";
export const LOCAL_BASE = "http://127.0.0.1:8787";
export const SAMPLE_CODE = "314159";
export const SAMPLE_PASSWORD = "tide-harbor-42";
export const SAMPLE_HOST_TOKEN = "host-7f3a9c";

export type Scene = "default" | "class";

export const SESSION_ID: Record<Scene, string> = { default: "sess_mock_live", class: "sess_mock_class" };

export const ACCOUNT: Record<Scene, Account> = {
  default: { id: "usr_mock_1", email: "mira.okafor@example.com", name: "Mira Okafor" },
  class: { id: "usr_mock_2", email: "t.lindqvist@example.edu", name: "Tove Lindqvist" },
};

export const HEADLINE: Record<Scene, string | null> = {
  default: "Platform engineer · on-call handovers",
  class: "Teaches networking on Tuesdays and Thursdays",
};

export const watchUrl = (id: string) => `${PRODUCTION_ORIGIN}/s/${id}`;
export const inviteUrl = (id: string) => `${watchUrl(id)}#p=${SAMPLE_PASSWORD}`;
export const hostUrl = (id: string) => `${watchUrl(id)}#host=${SAMPLE_HOST_TOKEN}`;

export const DISPLAYS: DisplayInfo[] = [
  { id: "monitor:eDP-1", name: "Built-in display", width: 1920, height: 1080, primary: true },
  { id: "monitor:DP-2", name: "Aurvik P27Q", width: 1920, height: 1080, primary: false },
];

const SLIDE = `<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360" viewBox="0 0 640 360"><rect width="640" height="360" fill="#f5f7f6"/><rect x="48" y="44" width="300" height="28" rx="4" fill="#0f4c5c"/><rect x="48" y="110" width="420" height="14" rx="3" fill="#9fb3b8"/><rect x="48" y="140" width="380" height="14" rx="3" fill="#9fb3b8"/><rect x="48" y="170" width="300" height="14" rx="3" fill="#9fb3b8"/><circle cx="520" cy="250" r="60" fill="#ffe14d"/></svg>`;

function sheet(): string {
  let cells = "";
  for (let r = 0; r < 10; r++)
    for (let c = 0; c < 6; c++)
      cells += `<rect x="${20 + c * 100}" y="${30 + r * 30}" width="98" height="28" fill="${r === 0 ? "#cfe3e7" : "#fff"}" stroke="#d9e2df"/>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360" viewBox="0 0 640 360"><rect width="640" height="360" fill="#eaf0ee"/>${cells}</svg>`;
}

const dataUrl = (svg: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

export const PREVIEWS = [
  { id: DISPLAYS[0].id!, image: dataUrl(SLIDE) },
  { id: DISPLAYS[1].id!, image: dataUrl(sheet()) },
];

export const MICROPHONES: DeviceList = {
  devices: [
    { id: "alsa_input.pci-0000_00_1f.3.analog-stereo", name: "Built-in microphone", default: true },
    { id: "alsa_input.usb-Brightcast_USB_Mic-00.mono", name: "Brightcast USB Mic", default: false },
    { id: "bluez_input.headset", name: "Headset microphone", default: false },
  ],
  error: null,
};

export const CAMERAS: DeviceList = {
  devices: [
    { id: "/dev/video0", name: "Integrated camera" },
    { id: "/dev/video2", name: "Lumo 4K webcam" },
  ],
  error: null,
};

export const UPDATE = { version: "9.9.9", notes: "Smoother screen sharing on busy displays." };
export const UPDATE_TOTAL = 8_117_680;

export const PICKED_FILES = ["/home/mira/Documents/handover-slides-03.pdf", "/home/mira/Downloads/runbooks.zip"];

export function firstFiles(now: number): SharedFile[] {
  return [
    { id: "file_mock_1", name: "agenda.pdf", size: 482_113, kind: "application/pdf", status: "ready", created_at: now - 300, downloads: 4 },
  ];
}

const VIEWERS = [
  "Jonas Varga", "Priya Raman", "Tomasz Nowicki", "Lea Brunner", "Kofi Mensah", "Ines Duarte",
  "Hana Sato", "Oskar Lind", "Marta Ruiz", "Emre Kaya", "Sofia Greco", "Niall Byrne",
];

export function viewerName(i: number): string {
  const name = VIEWERS[i % VIEWERS.length];
  return i % 7 === 3 ? name.split(" ")[0].toLowerCase() : name;
}

export const CLASS_PEOPLE = [
  "Aino Koskinen", "Bilal Haddad", "Carla Mendes", "Dmitri Orlov", "Eva Novak", "Farah Aziz",
  "Gustav Berg", "Hiro Tanaka", "Isla Murray", "Jakob Weiss", "Kemal Arslan", "Lina Petrova",
  "Mateo Silva", "Nora Hansen", "Omar Farouk", "Pia Keller", "Quinn Doyle", "Rosa Vidal",
];

export const SEARCH_LINES = [
  "kubectl rollout status deployment/api",
  "Incident timeline and owners",
  "Grafana dashboard: request latency p95",
  "git revert of the config change",
  "Next steps: alert thresholds review",
];

export const QUOTES = [
  "kubectl rollout status deployment/api",
  "ssh bastion.internal -L 5432:db:5432",
  "SELECT count(*) FROM jobs WHERE state = 'stuck';",
  "retry_backoff_ms = 250",
  "ip route show table main",
  "traceroute -n 10.0.0.1",
  "MTU 1500 vs 9000",
  "show interfaces brief",
  "ping -M do -s 1472",
];

function detail(s: PastSession, index: number, scene: Scene): SessionDetail {
  const replay = s.recording !== "off";
  const people =
    scene === "class"
      ? CLASS_PEOPLE.slice(0, s.people_count).map((name, i) => ({
          id: `p_class_${i}`,
          name,
          host: false,
          joined_at: s.created_at + 20 + i * 35,
        }))
      : [0, 1, 2].map((i) => ({ id: `p_${index}_${i}`, name: viewerName(i + index), host: false, joined_at: s.created_at + 60 * (i + 1) }));
  return {
    ...s,
    host_url: hostUrl(s.id),
    chat_off: false,
    media_expires_at: s.created_at + 604_800,
    recordings: replay
      ? DISPLAYS.map((d, i) => ({
          broadcast: i === 0 ? "screen.hang" : `screen-${i}.hang`,
          name: d.name,
          status: "ready",
          duration_ms: s.duration_ms,
          size: 180_000_000 + i * 40_000_000,
        }))
      : [],
    people,
    messages: [
      { id: `m_${index}_1`, name: people[0]?.name ?? "Jonas Varga", body: "Could you zoom into that command?", host: false, pinned: false, quote: QUOTES[0], t: replay ? 312 : null, broadcast: "screen.hang", created_at: s.created_at + 312 },
      { id: `m_${index}_2`, name: "You", body: "Sure, it waits until every pod is ready.", host: true, pinned: true, quote: null, t: replay ? 340 : null, broadcast: "screen.hang", created_at: s.created_at + 340 },
      { id: `m_${index}_3`, name: people[1]?.name ?? "Priya Raman", body: "What's on the second screen?", host: false, pinned: false, quote: null, t: replay ? 905 : null, broadcast: "screen-1.hang", created_at: s.created_at + 905 },
    ],
    files: [
      { id: `f_${index}_1`, name: "handover-slides.pdf", size: 2_310_442, status: "ready", downloads: 7 },
      { id: `f_${index}_2`, name: "runbooks.zip", size: 14_902_113, status: "ready", downloads: 2 },
    ],
    copied: (scene === "class" ? QUOTES : QUOTES.slice(0, 3)).map((quote, i) => ({
      quote,
      count: 9 - i,
      live: i % 2 === 0,
      replay: i % 3 !== 0,
    })),
  };
}

export function pastSessions(scene: Scene, nowS: number): PastSession[] {
  if (scene === "class") {
    // A weekly class: two or three sessions a week over four weeks, at 14:00 or 10:30 local time.
    const out: PastSession[] = [];
    const today = new Date(nowS * 1000);
    for (let i = 0; i < 11; i++) {
      const daysAgo = 2 + Math.floor((i * 26) / 11);
      const afternoon = i % 2 === 0;
      const at = new Date(today.getFullYear(), today.getMonth(), today.getDate() - daysAgo, afternoon ? 14 : 10, afternoon ? 0 : 30);
      const id = `sess_class_${11 - i}`;
      out.push({
        id,
        watch_url: watchUrl(id),
        created_at: Math.floor(at.getTime() / 1000),
        live: false,
        recording: i === 6 ? "off" : "ready",
        duration_ms: (28 + ((i * 7) % 28)) * 60_000,
        people_count: 5 + ((i * 5) % 14),
      });
    }
    return out;
  }
  return [
    { id: SESSION_ID.default, watch_url: watchUrl(SESSION_ID.default), created_at: nowS - 240, live: true, recording: "recording", duration_ms: 240_000, people_count: 3 },
    { id: "sess_mock_2", watch_url: watchUrl("sess_mock_2"), created_at: nowS - 5400 - 1860, live: false, recording: "ready", duration_ms: 1_860_000, people_count: 214 },
    { id: "sess_mock_3", watch_url: watchUrl("sess_mock_3"), created_at: nowS - 3 * 86_400, live: false, recording: "off", duration_ms: 2_700_000, people_count: 6 },
  ];
}

export function sessionDetail(scene: Scene, nowS: number, id: string): SessionDetail {
  const list = pastSessions(scene, nowS);
  const index = Math.max(0, list.findIndex((s) => s.id === id));
  const s = list[index];
  return detail({ ...s, people_count: scene === "default" ? 3 : s.people_count }, index, scene);
}

// A session booked for `at` and nothing more: untitled, unlisted, nobody invited or waiting.
export function scheduledSession(id: string, at: number, extra: Partial<ScheduledSession> = {}): ScheduledSession {
  return {
    id,
    watch_url: watchUrl(id),
    invite_url: inviteUrl(id),
    password: SAMPLE_PASSWORD,
    title: null,
    about: null,
    scheduled_for: at,
    first_scheduled_for: at,
    lapsed: false,
    listed: false,
    requests_while_live: false,
    open: false,
    invited: [],
    requests: [],
    subscribers: [],
    reminder_before: 900,
    announcements: [],
    waiting: [],
    host_url: hostUrl(id),
    ...extra,
  };
}

export function scheduledSessions(nowS: number): ScheduledSession[] {
  const h = 3600;
  const scheduled = (n: number, at: number, extra: Partial<ScheduledSession>) =>
    scheduledSession(`sched_mock_${n}`, at, { lapsed: at < nowS - 900, ...extra });
  const requests: JoinRequest[] = [
    { id: "req_1", name: "Jonas Varga", email: "jonas@example.org", interest: "I run the on-call rota next month.", asked_at: nowS - 7200 },
    { id: "req_2", name: "Priya Raman", email: "priya@example.net", interest: null, asked_at: nowS - 1800 },
  ];
  return [
    scheduled(1, nowS - 26 * h, { title: "Sprint review", listed: true }),
    scheduled(2, nowS + 3 * h, {
      title: "Release handover",
      about: "Walking through the deploy and the rollback plan.",
      listed: true,
      open: true,
      invited: [
        { email: "lea@example.com", arrived: true },
        { email: "kofi@example.com", arrived: false },
      ],
      waiting: [{ id: "w_1", name: "Lea Brunner", came_at: nowS - 120, here: true }],
    }),
    scheduled(3, nowS + 26 * h, {
      title: "Incident review: queue backlog",
      listed: true,
      requests_while_live: true,
      requests,
      subscribers: [
        { name: "Hana Sato", subscribed_at: nowS - 3 * 86_400 },
        { name: "Oskar Lind", subscribed_at: nowS - 86_400 },
      ],
      announcements: [
        { body: "We'll start with the timeline, bring questions.", posted_at: nowS - 3 * h },
        { body: "Slides are up in the files tab.", posted_at: nowS - 10 * h },
      ],
    }),
    scheduled(4, nowS + 50 * h, { title: "Pairing: flaky tests", invited: [{ email: "emre@example.com", arrived: false }] }),
    scheduled(5, nowS + 96 * h, { title: "Office hours", listed: true, open: true }),
    scheduled(6, nowS + 7 * 24 * h + 1800, { first_scheduled_for: nowS + 6 * 24 * h }),
  ];
}
