// In an ordinary browser the mock backend answers the bridge, and the simulated room the room
// connection. Inside the program neither ever does.
import { installOutsideBackend } from "../frame/bridge";
import { inShell } from "../frame/shell";
import { bridgeMissing } from "../frame/where";
import { installOutsideRoom } from "../room/connect";
import { MockBackend } from "./backend";
import { simulatedRoom } from "./room";

export function optionsFromQuery(search: string) {
  const q = new URLSearchParams(search);
  const label = q.get("window");
  return {
    scene: q.get("scene") === "class" ? ("class" as const) : ("default" as const),
    signedIn: q.has("signedin"),
    mainWindow: !q.has("overlay") && label !== "panel" && label !== "chat",
  };
}

if (!inShell && !bridgeMissing) {
  const options = optionsFromQuery(location.search);
  installOutsideBackend(new MockBackend(options));
  installOutsideRoom((_info, deliver) => simulatedRoom({ scene: options.scene }, deliver));
}
