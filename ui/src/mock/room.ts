// The simulated room: a session's audience, chat, join requests, pointers and reactions made up
// in the page, speaking the room socket's messages and taking its commands.
import type { ChatMessage, JoinRequest, RoomCommand, RoomConnection, RoomPerson } from "../room/types";
import * as data from "./data";
import type { Scene } from "./data";

export const EMOJI = ["💖", "👍", "🎉", "👏", "😂", "😮", "😢", "🤔", "👎"];

const QUESTIONS = [
  "Could you zoom in a little?",
  "Which version is this running?",
  "Will the slides be shared afterwards?",
  "How long did the rollout take?",
  "Can you show the config again?",
  "Is this the staging cluster?",
  "What does the p95 look like now?",
];

interface Pointer {
  id: string;
  name: string;
  x: number;
  y: number;
  tx: number;
  ty: number;
}

export interface SimOptions {
  scene: Scene;
  random?: () => number;
  now?: () => number;
}

export function simulatedRoom(options: SimOptions, deliver: (raw: unknown) => void): RoomConnection {
  const random = options.random ?? Math.random;
  const now = options.now ?? Date.now;
  const scene = options.scene;
  const timers: ReturnType<typeof setInterval>[] = [];
  const people = new Map<string, RoomPerson>();
  let next = 0;
  let peak = 0;
  let joined = 0;
  let stage = scene === "class";
  let pointing = scene !== "class";
  let following = false;
  let chatOn = true;
  const chat: ChatMessage[] = [];
  const pointers = new Map<string, Pointer>();
  const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const nowS = () => Math.floor(now() / 1000);
  const present = () => people.size;
  const counts = () => ({ present: present(), peak, joined });

  const add = (p: RoomPerson) => {
    people.set(p.id, p);
    joined += 1;
    peak = Math.max(peak, present());
  };
  const viewer = (joinedAt: number): RoomPerson => {
    const i = next++;
    const r = random();
    const level = r < 0.72 ? 4 : r < 0.86 ? 3 : r < 0.95 ? 2 : 1;
    return {
      id: `viewer_${i}`,
      name: data.viewerName(i),
      host: false,
      joinedAt,
      level,
      mic: random() < 0.06,
      muted: false,
      silent: false,
      allowed: false,
      hand: random() < 0.01 ? now() - Math.floor(random() * 180_000) : null,
    };
  };

  if (scene === "class") {
    data.CLASS_PEOPLE.forEach((name, i) => {
      add({
        id: `p_class_${i}`,
        name,
        host: false,
        joinedAt: now() - (2 + (12 * i) / 17) * 60_000,
        level: 4,
        mic: i === 4,
        muted: false,
        silent: false,
        allowed: i === 4,
        hand: i === 2 ? now() - 36_000 : i === 7 ? now() - 132_000 : null,
      });
    });
    joined += 1;
    peak += 1;
  } else {
    for (let i = 0; i < 312; i++) add(viewer(now() - Math.floor(random() * 25 * 60_000)));
  }

  const message = (name: string, body: string, host: boolean, agoS: number): ChatMessage => ({
    id: crypto.randomUUID(),
    broadcast: "screen.hang",
    quote: host ? null : pick(data.QUOTES),
    name,
    body,
    host,
    pinned: false,
    created_at: nowS() - agoS,
  });
  const hostName = data.ACCOUNT[scene].name;
  if (scene === "class") {
    const lines = ["Is the recording on?", "Yes, it's recording.", "Why 1472 for the ping size?", "1500 minus the IP and ICMP headers.", "Thanks!"];
    lines.forEach((body, i) => chat.push(message(i % 2 ? hostName : data.CLASS_PEOPLE[i], body, i % 2 === 1, 840 - i * 150)));
    chat[3].pinned = true;
  } else {
    chat.push(message(data.viewerName(1), "Hi everyone!", false, 600));
    chat.push(message(hostName, "Welcome, we start in a minute.", true, 540));
    chat.push(message(data.viewerName(2), "Will this be recorded?", false, 120));
  }

  const requests: JoinRequest[] =
    scene === "class"
      ? []
      : [
          { id: "req_1", name: "Dana Whitfield", email: "dana@example.org", interest: "I run the on-call rota next quarter.", asked_at: nowS() - 240 },
          { id: "req_2", name: "Luis Ortega", email: "luis.ortega@example.net", interest: null, asked_at: nowS() - 30 },
        ];

  const roster = () => deliver({ type: "roster", people: [...people.values()], stage, ...counts() });
  const policy = () =>
    deliver({
      type: "policy",
      stage,
      pointing,
      following,
      blocked: [...people.values()].filter((p) => p.muted).map((p) => p.id),
      allowed: [...people.values()].filter((p) => p.allowed).map((p) => p.id),
    });
  const update = (p: RoomPerson) => deliver({ type: "update", person: p });

  timers.push(
    setTimeout(() => {
      deliver({ type: "status", connected: true });
      roster();
      policy();
      deliver({ type: "chat_history", enabled: chatOn, messages: chat });
      if (scene !== "class") deliver({ type: "requests", requests });
    }, 300),
  );

  const leavePointer = (id: string) => {
    const p = pointers.get(id);
    if (!p) return;
    pointers.delete(id);
    deliver({ type: "pointer", id, name: p.name, broadcast: "", x: null, y: null });
  };

  timers.push(
    setInterval(() => {
      if (!pointing) {
        for (const id of [...pointers.keys()]) leavePointer(id);
        return;
      }
      while (pointers.size < 3 && people.size > 0) {
        const who = pick([...people.values()]);
        if (pointers.has(who.id)) break;
        const spot = () => 0.1 + 0.8 * random();
        pointers.set(who.id, { id: who.id, name: who.name, x: spot(), y: spot(), tx: spot(), ty: spot() });
      }
      for (const p of [...pointers.values()]) {
        if (!people.has(p.id)) {
          leavePointer(p.id);
          continue;
        }
        p.x += (p.tx - p.x) * 0.08;
        p.y += (p.ty - p.y) * 0.08;
        if (Math.hypot(p.tx - p.x, p.ty - p.y) < 0.01) {
          if (random() < 0.05) {
            leavePointer(p.id);
            continue;
          }
          p.tx = 0.1 + 0.8 * random();
          p.ty = 0.1 + 0.8 * random();
        }
        deliver({ type: "pointer", id: p.id, name: p.name, broadcast: "", x: p.x, y: p.y });
      }
    }, 50),
  );

  timers.push(
    setInterval(() => {
      if (random() >= 0.55 || people.size === 0) return;
      const who = pick([...people.values()]);
      deliver({ type: "reaction", id: who.id, name: who.name, emoji: pick(EMOJI) });
    }, 1400),
  );

  if (scene !== "class") {
    timers.push(
      setInterval(() => {
        const r = random();
        const someone = () => pick([...people.values()]);
        if (r < 0.4) {
          const p = viewer(now());
          add(p);
          deliver({ type: "join", person: { ...p }, ...counts() });
        } else if (r < 0.58) {
          if (present() <= 40) return;
          const p = someone();
          people.delete(p.id);
          deliver({ type: "leave", id: p.id, ...counts() });
        } else if (r < 0.61) {
          const p = someone();
          if (p.hand !== null) return;
          p.hand = now();
          update({ ...p });
        } else if (r < 0.75) {
          const p = someone();
          p.level = (1 + Math.floor(random() * 4)) as RoomPerson["level"];
          update({ ...p });
        } else if (r < 0.83) {
          if (!chatOn) return;
          const p = someone();
          const m = message(p.name, pick(QUESTIONS), false, 0);
          chat.push(m);
          deliver({ type: "chat_add", message: m });
        } else {
          const p = someone();
          p.mic = !p.mic;
          update({ ...p });
        }
      }, 900),
    );
  }

  const send = (c: RoomCommand) => {
    switch (c.type) {
      case "mute": {
        const p = people.get(c.id);
        if (!p) return;
        if (c.muted !== undefined) p.muted = c.muted;
        if (c.silent !== undefined) p.silent = c.silent;
        update({ ...p });
        policy();
        return;
      }
      case "allow": {
        const p = people.get(c.id);
        if (!p) return;
        p.allowed = c.allowed;
        if (c.allowed) p.hand = null;
        update({ ...p });
        policy();
        return;
      }
      case "mute_all":
      case "unmute_all":
        for (const p of people.values()) p.muted = c.type === "mute_all";
        roster();
        policy();
        return;
      case "stage":
        stage = c.on;
        roster();
        policy();
        return;
      case "follow_enabled":
        following = c.on;
        policy();
        return;
      case "point_enabled":
        pointing = c.on;
        policy();
        return;
      case "chat_send": {
        const m = { ...message(hostName, c.body, true, 0), quote: null };
        chat.push(m);
        deliver({ type: "chat_add", message: m });
        return;
      }
      case "chat_remove": {
        const i = chat.findIndex((m) => m.id === c.id);
        if (i >= 0) chat.splice(i, 1);
        deliver({ type: "chat_remove", id: c.id });
        return;
      }
      case "chat_pin":
        for (const m of chat) if (m.id === c.id) m.pinned = c.pinned;
        deliver({ type: "chat_pin", id: c.id, pinned: c.pinned });
        return;
      case "chat_enabled":
        chatOn = c.on;
        deliver({ type: "chat_enabled", enabled: c.on });
        return;
    }
  };

  return {
    send: (c) => send(c),
    close: () => timers.forEach((t) => clearInterval(t)),
  };
}
