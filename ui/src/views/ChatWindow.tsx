// The chat column with the files shared into the live session.
export { ChatWindow } from "./chat/ChatWindow";
