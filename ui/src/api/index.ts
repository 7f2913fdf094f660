// Typed access to the back end: one function per command answering its record, and the event
// subscriptions with their payloads (both typed by the contract).
import { commands, listen, type Unlisten } from "../frame/bridge";

export type { Unlisten };
export type { AnswerOf, ArgsOf, CommandName, EventName, Events } from "./contract";
export * from "./types";

export const api = commands;
export const on = listen;
