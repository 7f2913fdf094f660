// The sample service's memory, for the trial (scripts/try): the fake service hands it, one JSON
// line each, the requests its fixed script (sample-service.json) does not answer, and this answers
// each with one line, as the service would: the profile keeps what was saved, sessions can be
// booked, moved and cancelled, and going live is granted the trial's test relay.
//
// SAMPLE_RELAY_URL is the relay address that grants name. Everything is kept in memory only: a new
// trial starts from the same sample again.
import { createInterface } from "node:readline";

const relayUrl = process.env.SAMPLE_RELAY_URL || "";
const started = Math.floor(Date.now() / 1000);
const HOUR = 3600;
const DAY = 24 * HOUR;
const PASSWORD = "sample-pass";

const user = { id: "usr_sample", email: "sam.sample@example.com" };
const profile = { name: "Sam Sample", headline: null, photo: null };
let counter = 0;
const nextId = (prefix) => `${prefix}_${started.toString(36)}${(++counter).toString(36)}`;

const watchUrl = (base, id) => `${base}/s/${id}`;

function scheduledRecord(base, id, at, extra = {}) {
  return {
    id,
    watch_url: watchUrl(base, id),
    invite_url: `${watchUrl(base, id)}#p=${PASSWORD}`,
    password: PASSWORD,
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
    host_url: `${base}/host/${id}`,
    ...extra,
  };
}

function pastRecord(base, id, createdAt, minutes, extra = {}) {
  return {
    id,
    watch_url: watchUrl(base, id),
    created_at: createdAt,
    ended_at: createdAt + minutes * 60,
    live: false,
    record: true,
    recording: "ready",
    duration_ms: minutes * 60_000,
    screens: 1,
    people_count: 0,
    ...extra,
  };
}

// The sample lists need the service's own address for their links; they are made on the first
// request, which brings it in its Host header.
let scheduled = null;
let past = null;
function seed(base) {
  if (scheduled) return;
  scheduled = [
    scheduledRecord(base, "sch_review", started + 3 * HOUR, {
      title: "Release handover",
      about: "Walking through the deploy and the rollback plan.",
      listed: true,
      invited: [
        { email: "lea@example.com", arrived: false },
        { email: "kofi@example.com", arrived: false },
      ],
    }),
    scheduledRecord(base, "sch_office", started + 2 * DAY, {
      title: "Office hours",
      listed: true,
      open: true,
      requests_while_live: true,
      requests: [{ id: "req_1", name: "Priya Raman", email: "priya@example.net", interest: "Questions about the rollout.", asked_at: started - HOUR }],
      subscribers: [{ name: "Hana Sato", subscribed_at: started - 3 * DAY }],
      announcements: [{ body: "Bring your questions.", posted_at: started - 2 * HOUR }],
    }),
  ];
  past = [
    pastRecord(base, "ses_standup", started - DAY - 2 * HOUR, 14, { people_count: 5 }),
    pastRecord(base, "ses_demo", started - 4 * DAY, 42, { people_count: 23, screens: 2 }),
    pastRecord(base, "ses_pairing", started - 9 * DAY, 65, { record: false, recording: "", people_count: 2 }),
  ];
}

// The people of a past session: the host and as many viewers as it counts beside them.
const VIEWERS = ["Lea Brandt", "Kofi Mensah", "Priya Raman", "Hana Sato", "Tomás Ruiz", "Ines Kovač", "Omar Haddad", "Mia Jensen"];
function people(session) {
  const list = [{ id: user.id, name: profile.name, host: true, joined_at: session.created_at }];
  for (let i = 1; i < session.people_count; i++) {
    const name = i <= VIEWERS.length ? VIEWERS[i - 1] : `Viewer ${i}`;
    list.push({ id: `${session.id}_p${i}`, name, host: false, joined_at: session.created_at + 30 * i });
  }
  return list;
}

// One replay per shared screen, as large as its minutes make it (about 1 MB a minute for a still
// screen, more for a busier second one).
function recordings(session) {
  if (!session.record || session.live) return [];
  const minutes = Math.max(1, Math.round(session.duration_ms / 60_000));
  return Array.from({ length: session.screens || 1 }, (_, i) => ({
    broadcast: `sample/${session.id}${i === 0 ? "" : `-${i}`}.hang`,
    name: `Screen ${i + 1}`,
    status: "ready",
    duration_ms: session.duration_ms,
    size: minutes * (1_100_000 + i * 700_000) + 3_000_000,
  }));
}

function detail(session) {
  return {
    ...session,
    host_url: session.watch_url.replace("/s/", "/host/"),
    chat_off: false,
    media_expires_at: session.created_at + 30 * DAY,
    recordings: recordings(session),
    people: people(session),
    messages: [],
    copied: [],
    files: [],
  };
}

const ok = (body, status = 200) => ({ status, body });
const empty = () => ({ status: 204, text: "" });
const refused = (status, error) => ({ status, body: { error } });

// A photo comes as the bytes of a picture; the profile gives it back as a data address, as the
// service gives the address where it keeps it.
function photoAddress(bytes) {
  const type = bytes[0] === 0xff && bytes[1] === 0xd8 ? "image/jpeg" : bytes[0] === 0x89 && bytes[1] === 0x50 ? "image/png" : null;
  return type ? `data:${type};base64,${bytes.toString("base64")}` : null;
}

function plannedFields(plan) {
  return {
    title: plan.title ?? null,
    about: plan.about ?? null,
    scheduled_for: plan.at,
    listed: !!plan.listed,
    requests_while_live: !!plan.requests_while_live,
    open: !!plan.open,
    invited: (plan.invite || []).map((email) => ({ email, arrived: false })),
  };
}

function goLive(base, id, record) {
  const session = pastRecord(base, id, Math.floor(Date.now() / 1000), 0, { ended_at: null, live: true, record: !!record, recording: record ? "recording" : "" });
  past.unshift(session);
  return ok({
    id,
    watch_url: session.watch_url,
    password: PASSWORD,
    host_token: `host-${id}`,
    publish: { relay_url: relayUrl, broadcast: `sample/${id}.hang` },
    public: false,
  });
}

const files = new Map();
const now = () => Math.floor(Date.now() / 1000);
const scheduledOne = (id) => scheduled.find((s) => s.id === id);

// [method, path pattern, answer(request, captured..., ctx)]: the first that matches answers.
const routes = [
  ["POST", /^\/api\/auth\/sign-in\/email-otp$/, () => ok({ token: "sample-token", user: { ...user, name: profile.name } })],
  ["GET", /^\/api\/auth\/get-session$/, () => ok({ session: { id: "ses_auth_sample" }, user: { ...user, name: profile.name } })],
  ["GET", /^\/api\/account\/profile$/, () => ok(profile)],
  [
    "PUT",
    /^\/api\/account\/profile$/,
    (r) => {
      const { name, headline } = r.json();
      if (typeof name !== "string" || !name.trim()) return refused(400, "A name is needed.");
      profile.name = name;
      profile.headline = headline ?? null;
      return ok(profile);
    },
  ],
  [
    "PUT",
    /^\/api\/account\/profile\/photo$/,
    (r) => {
      const photo = photoAddress(r.bytes());
      if (!photo) return refused(415, "That is not a JPEG or PNG picture.");
      profile.photo = photo;
      return ok(profile);
    },
  ],
  [
    "DELETE",
    /^\/api\/account\/profile\/photo$/,
    () => {
      profile.photo = null;
      return ok(profile);
    },
  ],
  ["GET", /^\/api\/account\/scheduled$/, () => ok({ sessions: scheduled })],
  [
    "POST",
    /^\/api\/account\/scheduled$/,
    (r) => {
      const fields = plannedFields(r.json());
      const record = scheduledRecord(r.base, nextId("sch"), fields.scheduled_for, fields);
      scheduled.push(record);
      return ok(record);
    },
  ],
  [
    "POST",
    /^\/api\/account\/scheduled\/([^/]+)$/,
    (r, id) => {
      const session = scheduledOne(id);
      if (!session) return refused(404, "That session is not scheduled.");
      // Changing a session invites whom the request adds; nobody invited before is removed.
      const before = session.invited;
      const fields = plannedFields(r.json());
      const added = fields.invited.filter((i) => !before.some((b) => b.email.toLowerCase() === i.email.toLowerCase()));
      Object.assign(session, fields, { invited: [...before, ...added] });
      return ok(session);
    },
  ],
  [
    "DELETE",
    /^\/api\/account\/scheduled\/([^/]+)$/,
    (r, id) => {
      const session = scheduledOne(id);
      if (!session) return refused(404, "That session is not scheduled.");
      scheduled.splice(scheduled.indexOf(session), 1);
      return empty();
    },
  ],
  [
    "POST",
    /^\/api\/account\/scheduled\/([^/]+)\/announcements$/,
    (r, id) => {
      const session = scheduledOne(id);
      if (!session) return refused(404, "That session is not scheduled.");
      session.announcements.unshift({ body: r.json().body, posted_at: now() });
      return ok(session);
    },
  ],
  [
    "POST",
    /^\/api\/account\/scheduled\/([^/]+)\/requests\/([^/]+)$/,
    (r, id, requestId) => {
      const session = scheduledOne(id);
      const asked = session?.requests.find((q) => q.id === requestId);
      if (!asked) return refused(404, "Nobody asked with that request.");
      session.requests.splice(session.requests.indexOf(asked), 1);
      if (r.json().approve) session.invited.push({ email: asked.email, arrived: false });
      return empty();
    },
  ],
  ["GET", /^\/api\/account\/sessions$/, () => ok({ sessions: past })],
  [
    "GET",
    /^\/api\/account\/sessions\/([^/]+)$/,
    (r, id) => {
      const session = past.find((s) => s.id === id);
      return session ? ok(detail(session)) : refused(404, "No such session.");
    },
  ],
  [
    "GET",
    /^\/api\/account\/search$/,
    (r) => {
      const words = (r.query.get("q") || "").toLowerCase();
      const found = past.filter((s) => s.record && !s.live && words && SAMPLE_LINE.toLowerCase().includes(words));
      return ok({
        sessions: found.map((s) => ({
          id: s.id,
          created_at: s.created_at,
          watch_url: s.watch_url,
          count: 1,
          lines: [{ line: SAMPLE_LINE, t: 95, recording: "ready", broadcast: `sample/${s.id}.hang`, screen: "Screen 1" }],
        })),
      });
    },
  ],
  ["POST", /^\/api\/sessions$/, (r) => goLive(r.base, nextId("ses"), r.json().record)],
  [
    "POST",
    /^\/api\/sessions\/([^/]+)\/start$/,
    (r, id) => {
      const session = scheduledOne(id);
      if (!session) return refused(404, "That session is not scheduled.");
      scheduled.splice(scheduled.indexOf(session), 1);
      return goLive(r.base, id, r.json().record);
    },
  ],
  [
    "POST",
    /^\/api\/sessions\/([^/]+)\/stop$/,
    (r, id) => {
      const session = past.find((s) => s.id === id && s.live);
      if (session) {
        session.live = false;
        session.ended_at = now();
        session.duration_ms = (session.ended_at - session.created_at) * 1000;
        if (session.record) session.recording = "ready";
      }
      return empty();
    },
  ],
  ["GET", /^\/api\/sessions\/([^/]+)\/files$/, (r, id) => ok({ files: [...files.values()].filter((f) => f.session === id).map(shownFile) })],
  [
    "POST",
    /^\/api\/sessions\/([^/]+)\/files$/,
    (r, id) => {
      const { name, size, kind } = r.json();
      const file = { session: id, id: nextId("fil"), name, size, kind: kind ?? "", status: "uploading", created_at: now(), downloads: 0 };
      files.set(file.id, file);
      return ok({ id: file.id, part_size: 8 * 1024 * 1024 }, 201);
    },
  ],
  ["PUT", /^\/api\/sessions\/([^/]+)\/files\/([^/]+)\/part$/, (r) => ok({ etag: `etag-${r.query.get("n")}` })],
  [
    "POST",
    /^\/api\/sessions\/([^/]+)\/files\/([^/]+)\/complete$/,
    (r, id, fileId) => {
      const file = files.get(fileId);
      if (!file || file.session !== id) return refused(404, "No such file.");
      file.status = "ready";
      return ok(shownFile(file));
    },
  ],
  [
    "DELETE",
    /^\/api\/sessions\/([^/]+)\/files\/([^/]+)$/,
    (r, id, fileId) => {
      files.delete(fileId);
      return empty();
    },
  ],
];

const SAMPLE_LINE = "Deploy checklist: rollback plan";
const shownFile = ({ session, ...shown }) => shown;

function answer(request) {
  const [path, query = ""] = request.target.split("?");
  const r = {
    base: `http://${request.headers.host || "127.0.0.1:8787"}`,
    query: new URLSearchParams(query),
    json: () => (request.body ? JSON.parse(request.body) : {}),
    bytes: () => (request.body_base64 !== undefined ? Buffer.from(request.body_base64, "base64") : Buffer.from(request.body || "")),
  };
  seed(r.base);
  for (const [method, pattern, reply] of routes) {
    const match = request.method === method && pattern.exec(path);
    if (match) return reply(r, ...match.slice(1).map(decodeURIComponent));
  }
  return { status: 404, text: "" };
}

for await (const line of createInterface({ input: process.stdin })) {
  let reply;
  try {
    reply = answer(JSON.parse(line));
  } catch (e) {
    reply = refused(400, `The sample service could not read that request: ${e.message}`);
  }
  process.stdout.write(`${JSON.stringify(reply)}\n`);
}
