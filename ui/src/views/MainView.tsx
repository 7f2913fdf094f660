// The main window: blank until the account is known, then the sign-in screen or the signed-in
// frame with its tabs, the error banner and the view of the chosen tab.
import { useEffect } from "react";

import { keepTabInPage } from "../controls/focus";
import { bridgeMissing } from "../mock/where";
import { useMainState } from "./mainState";
import { SignInScreen } from "./SignInScreen";
import { StreamSetup } from "./StreamSetup";
import { ErrorBanner, SideSwitch, TabBar } from "./TabBar";

export function MainView() {
  if (bridgeMissing) return <NoBridge />;
  return <MainWindow />;
}

// A page of the program that lost its way to the back end must not pretend to work.
function NoBridge() {
  return (
    <div role="alert" className="m-6 rounded-md border border-live/30 bg-live-soft p-4 text-live">
      This window can't reach the app. Close Vellora and open it again.
    </div>
  );
}

function MainWindow() {
  const s = useMainState();
  useEffect(() => keepTabInPage(), []);
  if (s.account === undefined) return <div className="min-h-screen bg-ink" />;

  const isLive = s.live !== null;
  const side =
    s.environment?.switchable === true ? <SideSwitch environment={s.environment} live={isLive} onSwitch={s.switchSide} /> : null;

  if (s.account === null) {
    return (
      <div className="min-h-screen bg-ink">
        {side && <div className="flex justify-end p-3">{side}</div>}
        <SignInScreen onSignedIn={s.signedIn} />
      </div>
    );
  }

  return (
    <div className="flex min-h-screen flex-col bg-ink">
      <TabBar
        tab={s.tab}
        onTab={s.setTab}
        live={isLive}
        account={s.account}
        onSignOut={s.signOut}
        onAccount={s.replaceAccount}
        side={side}
        asking={s.asking}
      />
      <ErrorBanner error={s.error} onDismiss={() => s.setError(null)} />
      <main className="min-h-0 flex-1">
        {isLive && <div hidden={s.tab !== "stream"} data-live-session={s.live!.id} />}
        {s.tab === "stream" && !isLive && <StreamSetup state={s} />}
      </main>
    </div>
  );
}
