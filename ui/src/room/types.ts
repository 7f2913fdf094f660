// The room of a live session as the service speaks of it: people, chat, join requests, rules,
// pointers and reactions, and the commands the host sends.
import type { JoinRequest } from "../api/types";

// A request to join reads the same in the room as on a scheduled session.
export type { JoinRequest };

export interface RoomPerson {
  id: string;
  name: string;
  host: boolean;
  joinedAt: number;
  level: 0 | 1 | 2 | 3 | 4 | null;
  mic: boolean;
  muted: boolean;
  silent: boolean;
  allowed: boolean;
  hand: number | null;
}

export interface ChatMessage {
  id: string;
  name: string;
  body: string;
  host: boolean;
  pinned: boolean;
  quote: string | null;
  broadcast: string;
  created_at: number;
}

export interface Counts {
  present: number;
  peak: number;
  joined: number;
}

export type RoomMessage =
  | { type: "status"; connected: boolean }
  | ({ type: "roster"; people: RoomPerson[]; stage: boolean } & Counts)
  | ({ type: "join"; person: RoomPerson } & Counts)
  | ({ type: "leave"; id: string } & Counts)
  | { type: "update"; person: RoomPerson }
  | { type: "policy"; stage: boolean; pointing?: boolean; following?: boolean; blocked: string[]; allowed: string[] }
  | { type: "chat_history"; enabled: boolean; messages: ChatMessage[] }
  | { type: "chat_add"; message: ChatMessage }
  | { type: "chat_remove"; id: string }
  | { type: "chat_pin"; id: string; pinned: boolean }
  | { type: "chat_enabled"; enabled: boolean }
  | { type: "requests"; requests: JoinRequest[] }
  | { type: "pointer"; id: string; name: string; broadcast: string; x: number | null; y: number | null }
  | { type: "reaction"; id: string; name: string; emoji: string };

export type RoomCommand =
  | { type: "mute"; id: string; muted?: boolean; silent?: boolean }
  | { type: "allow"; id: string; allowed: boolean }
  | { type: "mute_all" }
  | { type: "unmute_all" }
  | { type: "stage"; on: boolean }
  | { type: "point_enabled"; on: boolean }
  | { type: "follow_enabled"; on: boolean }
  | { type: "chat_enabled"; on: boolean }
  | { type: "chat_send"; body: string; broadcast: string; stream_ms: number }
  | { type: "chat_remove"; id: string }
  | { type: "chat_pin"; id: string; pinned: boolean };

export interface RoomConnection {
  send(command: RoomCommand): void;
  close(): void;
}

export type RoomHandler = (message: RoomMessage) => void;

export interface RoomState {
  connected: boolean;
  people: Map<string, RoomPerson>;
  counts: Counts;
  stage: boolean;
  pointing: boolean;
  following: boolean;
  chat: { loaded: boolean; enabled: boolean; messages: ChatMessage[] };
  requests: JoinRequest[];
}
