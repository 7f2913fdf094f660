import { ChatWindow } from "../views/ChatWindow";
import { LivePanel } from "../views/LivePanel";
import { MainView } from "../views/MainView";
import { PointerSheet } from "../views/PointerSheet";
import type { WindowKind } from "./windowKind";

export function App({ kind }: { kind: WindowKind }) {
  switch (kind.view) {
    case "pointer":
      return <PointerSheet broadcast={kind.broadcast} />;
    case "panel":
      return <LivePanel />;
    case "chat":
      return <ChatWindow />;
    case "main":
      return <MainView />;
  }
}
