// The room state a window builds from the service's messages and the host's own commands. A
// command is applied at once, before the service answers; the next roster, update or policy
// sets the state right when it was lost.
import type { RoomCommand, RoomMessage, RoomState } from "./types";

export function initialRoom(): RoomState {
  return {
    connected: false,
    people: new Map(),
    counts: { present: 0, peak: 0, joined: 0 },
    stage: false,
    pointing: true,
    following: false,
    chat: { loaded: false, enabled: true, messages: [] },
    requests: [],
  };
}

// Applies a batch in order as one step. The people map is copied at most once per batch.
export function applyBatch(state: RoomState, batch: readonly RoomMessage[]): RoomState {
  const next: RoomState = { ...state };
  let ownPeople = false;
  const people = () => {
    if (!ownPeople) {
      next.people = new Map(next.people);
      ownPeople = true;
    }
    return next.people;
  };
  for (const m of batch) {
    switch (m.type) {
      case "status":
        next.connected = m.connected;
        break;
      case "roster":
        next.people = new Map(m.people.map((p) => [p.id, p]));
        ownPeople = true;
        next.counts = { present: m.present, peak: m.peak, joined: m.joined };
        next.stage = m.stage;
        break;
      case "join":
        people().set(m.person.id, m.person);
        next.counts = { present: m.present, peak: m.peak, joined: m.joined };
        break;
      case "leave":
        if (next.people.has(m.id)) people().delete(m.id);
        next.counts = { present: m.present, peak: m.peak, joined: m.joined };
        break;
      case "update":
        people().set(m.person.id, m.person);
        break;
      case "policy":
        next.stage = m.stage;
        next.pointing = m.pointing !== false;
        next.following = m.following === true;
        break;
      case "chat_history":
        next.chat = { loaded: true, enabled: m.enabled, messages: m.messages };
        break;
      case "chat_add":
        if (!next.chat.messages.some((x) => x.id === m.message.id)) next.chat = { ...next.chat, messages: [...next.chat.messages, m.message] };
        break;
      case "chat_remove":
        next.chat = { ...next.chat, messages: next.chat.messages.filter((x) => x.id !== m.id) };
        break;
      case "chat_pin":
        next.chat = { ...next.chat, messages: next.chat.messages.map((x) => (x.id === m.id ? { ...x, pinned: m.pinned } : x)) };
        break;
      case "chat_enabled":
        next.chat = { ...next.chat, enabled: m.enabled };
        break;
      case "requests":
        next.requests = m.requests;
        break;
      default:
        break;
    }
  }
  return next;
}

export function applyCommand(state: RoomState, c: RoomCommand): RoomState {
  switch (c.type) {
    case "mute":
    case "allow": {
      const p = state.people.get(c.id);
      if (!p) return state;
      const changed =
        c.type === "mute"
          ? { ...p, muted: c.muted ?? p.muted, silent: c.silent ?? p.silent }
          : { ...p, allowed: c.allowed, hand: c.allowed ? null : p.hand };
      return { ...state, people: new Map(state.people).set(c.id, changed) };
    }
    case "mute_all":
    case "unmute_all": {
      const muted = c.type === "mute_all";
      return { ...state, people: new Map([...state.people].map(([id, p]) => [id, p.host ? p : { ...p, muted }])) };
    }
    case "stage":
      return { ...state, stage: c.on };
    case "point_enabled":
      return { ...state, pointing: c.on };
    case "follow_enabled":
      return { ...state, following: c.on };
    case "chat_enabled":
      return { ...state, chat: { ...state.chat, enabled: c.on } };
    case "chat_remove":
    case "chat_pin":
      return applyBatch(state, [c.type === "chat_pin" ? { type: "chat_pin", id: c.id, pinned: c.pinned } : { type: "chat_remove", id: c.id }]);
    case "chat_send":
      return state;
  }
}

// What the back end is told of a policy: the allowed list only while talking needs permission.
export function voicePolicyOf(m: Extract<RoomMessage, { type: "policy" }>): { blocked: string[]; allowedOnly: string[] | null } {
  return { blocked: m.blocked, allowedOnly: m.stage ? m.allowed : null };
}
