// In an ordinary browser the mock backend answers the bridge. Inside the program it never does.
import { installOutsideBackend } from "../frame/bridge";
import { inShell } from "../frame/shell";
import { MockBackend } from "./backend";
import { bridgeMissing } from "../frame/where";

export function optionsFromQuery(search: string) {
  const q = new URLSearchParams(search);
  const label = q.get("window");
  return {
    scene: q.get("scene") === "class" ? ("class" as const) : ("default" as const),
    signedIn: q.has("signedin"),
    mainWindow: !q.has("overlay") && label !== "panel" && label !== "chat",
  };
}

if (!inShell && !bridgeMissing) installOutsideBackend(new MockBackend(optionsFromQuery(location.search)));
