// The room socket of a live session: opened with the host token, kept open with a keep-alive,
// and opened again after a drop with growing waits, until it is closed or the service says
// (close code 4001) not to come back. Outside the shell the mock backend's simulated room
// answers instead.
import { api } from "../api";
import type { LiveInfo } from "../api/types";
import { inShell } from "../frame/shell";
import { checkMessage } from "./messages";
import type { RoomCommand, RoomConnection, RoomHandler } from "./types";

export const FIRST_RETRY_MS = 1000;
export const LAST_RETRY_MS = 15_000;
export const KEEP_ALIVE_MS = 30_000;
export const GONE_FOR_GOOD = 4001;

type Addressed = Pick<LiveInfo, "id" | "watch_url" | "host_url">;

const LOOPBACK = new Set(["localhost", "127.0.0.1", "[::1]"]);

export function isLoopbackHost(hostname: string): boolean {
  return LOOPBACK.has(hostname.toLowerCase()) || /^127(\.\d{1,3}){3}$/.test(hostname);
}

export function hostToken(hostUrl: string): string {
  const at = hostUrl.indexOf("#");
  if (at < 0) return "";
  return new URLSearchParams(hostUrl.slice(at + 1)).get("host") ?? "";
}

// The socket's address, or null when it must not be opened: the host token goes only to the
// service's own origin, over TLS unless that origin is on this computer.
export function roomAddress(info: Addressed, serviceBase: string | null): string | null {
  let watch: URL;
  try {
    watch = new URL(info.watch_url);
  } catch {
    return null;
  }
  if (serviceBase !== null) {
    let base: URL;
    try {
      base = new URL(serviceBase);
    } catch {
      return null;
    }
    if (base.origin !== watch.origin) return null;
  }
  const secure = watch.protocol === "https:";
  if (!secure && !(watch.protocol === "http:" && isLoopbackHost(watch.hostname))) return null;
  return `${secure ? "wss" : "ws"}://${watch.host}/api/sessions/${encodeURIComponent(info.id)}/room`;
}

export interface SocketLike {
  readonly readyState: number;
  onopen: ((e: unknown) => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onclose: ((e: { code: number }) => void) | null;
  send(text: string): void;
  close(): void;
}

export interface RoomDeps {
  open: (url: string) => SocketLike;
  serviceBase: () => Promise<string | null>;
}

const OPEN = 1;

// The simulated room hands raw messages too, so that they pass the same checks.
type OutsideRoom = (info: Addressed, deliver: (raw: unknown) => void) => RoomConnection;
let outsideRoom: OutsideRoom | null = null;

export function installOutsideRoom(room: OutsideRoom): void {
  outsideRoom = room;
}

// Hands the handler a status note or a message that passed its checks; drops anything else,
// and a message whose handling fails, without a word.
export function checked(handler: RoomHandler): (raw: unknown) => void {
  return (raw) => {
    try {
      if (typeof raw === "object" && raw !== null && (raw as { type?: unknown }).type === "status") {
        handler({ type: "status", connected: (raw as { connected?: unknown }).connected === true });
        return;
      }
      const m = checkMessage(raw);
      if (m) handler(m);
    } catch {
      // The next message is handled normally.
    }
  };
}

let base: Promise<string | null> | null = null;

const shellDeps: RoomDeps = {
  open: (url) => new WebSocket(url) as unknown as SocketLike,
  // Asked once per page: the service the back end talks to.
  serviceBase: () =>
    (base ??= api.environment().then(
      (e) => e.base,
      () => null,
    )),
};

export function connectRoom(info: Addressed, handler: RoomHandler, deps?: RoomDeps): RoomConnection {
  if (!deps && !inShell) {
    if (outsideRoom) return outsideRoom(info, checked(handler));
    return { send: () => {}, close: () => {} };
  }
  const d = deps ?? shellDeps;
  const token = hostToken(info.host_url);
  let closed = false;
  let current: SocketLike | null = null;
  let retry = FIRST_RETRY_MS;
  let pending: ReturnType<typeof setTimeout> | null = null;

  const hand = checked(handler);

  const retryLater = (url: string) => {
    const wait = retry;
    retry = Math.min(retry * 2, LAST_RETRY_MS);
    pending = setTimeout(() => {
      pending = null;
      open(url);
    }, wait);
  };

  const open = (url: string) => {
    if (closed) return;
    let socket: SocketLike;
    try {
      socket = d.open(url);
    } catch {
      // A socket the page may not open (a policy that refuses the address) counts as one that
      // closed at once.
      hand({ type: "status", connected: false });
      retryLater(url);
      return;
    }
    current = socket;
    const keepAlive = setInterval(() => {
      if (socket.readyState === OPEN) socket.send("ping");
    }, KEEP_ALIVE_MS);
    socket.onopen = () => {
      retry = FIRST_RETRY_MS;
      socket.send(JSON.stringify({ type: "hello", host: token }));
      hand({ type: "status", connected: true });
    };
    socket.onmessage = (e) => {
      if (typeof e.data !== "string") return;
      let parsed: unknown;
      try {
        parsed = JSON.parse(e.data);
      } catch {
        return;
      }
      hand(parsed);
    };
    socket.onclose = (e) => {
      clearInterval(keepAlive);
      if (current === socket) current = null;
      hand({ type: "status", connected: false });
      if (closed || e.code === GONE_FOR_GOOD) {
        closed = true;
        return;
      }
      retryLater(url);
    };
  };

  void d.serviceBase().then((b) => {
    if (closed) return;
    const url = roomAddress(info, b);
    if (url === null) {
      // The token never leaves for an address it was not made for; the views see a room that
      // does not connect. Only the origin is named here, never the links.
      console.warn(`room: not connecting to ${safeOrigin(info.watch_url)}: not the service's origin, or not encrypted`);
      hand({ type: "status", connected: false });
      return;
    }
    open(url);
  });

  return {
    send(command: RoomCommand) {
      if (current && current.readyState === OPEN) current.send(JSON.stringify(command));
    },
    close() {
      closed = true;
      if (pending !== null) clearTimeout(pending);
      current?.close();
    },
  };
}

function safeOrigin(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return "an invalid address";
  }
}
