// The chat column with the files shared into the live session.
export function ChatWindow() {
  return null;
}
