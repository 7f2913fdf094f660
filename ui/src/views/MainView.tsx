// The main window: blank until the account is known, then the sign-in screen or the signed-in
// frame with its tabs, the error banner and the view of the chosen tab.
import { useEffect } from "react";

import { keepTabInPage } from "../controls/focus";
import { bridgeMissing } from "../frame/where";
import { SessionsView } from "./library/SessionsView";
import { useMainState } from "./mainState";
import { ScheduledView } from "./schedule/ScheduledView";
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
  const { tab, setTab, store, session, devices, user, schedule } = useMainState();
  useEffect(() => keepTabInPage(), []);
  if (user.account === undefined) return <div className="min-h-screen bg-ink" />;

  const isLive = session.live !== null;
  const side =
    user.environment?.switchable === true ? (
      <SideSwitch environment={user.environment} live={isLive} onSwitch={user.switchSide} />
    ) : null;

  if (user.account === null) {
    return (
      <div className="min-h-screen bg-ink">
        {side && <div className="flex justify-end p-3">{side}</div>}
        <SignInScreen onSignedIn={user.setAccount} />
      </div>
    );
  }

  return (
    <div className="flex h-screen flex-col bg-ink">
      <TabBar
        tab={tab}
        onTab={setTab}
        live={isLive}
        account={user.account}
        onSignOut={user.signOut}
        onAccount={user.setAccount}
        side={side}
        asking={schedule.asking}
      />
      <ErrorBanner error={session.error} onDismiss={() => store.setError(null)} />
      <main className="min-h-0 flex-1 overflow-y-auto">
        {isLive && <div hidden={tab !== "stream"} data-live-session={session.live!.id} />}
        {tab === "stream" && !isLive && <StreamSetup mic={devices.mic} camera={devices.camera} />}
        {tab === "scheduled" && <ScheduledView sessions={schedule.scheduled} error={schedule.scheduledError} reload={schedule.loadScheduled} />}
        {tab === "sessions" && <SessionsView />}
      </main>
    </div>
  );
}
