// The main window: blank until the account is known, then the sign-in screen or the signed-in
// frame with its tabs, the error banner and the view of the chosen tab.
import { useEffect } from "react";

import { keepTabInPage } from "../controls/focus";
import { bridgeMissing } from "../frame/where";
import { SessionsView } from "./library/SessionsView";
import { useMainState } from "./mainState";
import { ScheduledView } from "./schedule/ScheduledView";
import { SignInScreen } from "./SignInScreen";
import { InviteDialog } from "./setup/InviteDialog";
import { LiveView } from "./live/LiveView";
import { sharingNames } from "./live/sharing";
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
  const { tab, setTab, store, session, devices, user, schedule, displays, update, flow } = useMainState();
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
        {isLive && (
          <div hidden={tab !== "stream"} className="h-full">
            <LiveView
              info={session.live!}
              stats={session.stats}
              connected={session.streamState === "live"}
              trouble={session.trouble}
              startedAt={session.startedAt}
              sharing={sharingNames(displays ?? [], session.selected)}
              displays={displays ?? []}
              streamed={session.selected}
              onAddScreen={store.addScreen}
              onRemoveScreen={store.removeScreen}
              recording={session.live!.record}
              mic={devices.mic}
              camera={devices.camera}
              paused={session.paused}
              onPause={(v) => store.toggle("paused", v)}
              redact={session.redact}
              onRedact={(v) => store.toggle("redact", v)}
              onMinimise={store.minimise}
              onStop={store.stop}
            />
          </div>
        )}
        {tab === "stream" && !isLive && (
          <StreamSetup
            displays={displays}
            selected={session.selected}
            onToggle={store.toggleDisplay}
            mic={devices.mic}
            camera={devices.camera}
            record={flow.record}
            onRecord={flow.setRecord}
            last={session.last}
            onDismissLast={store.forgetLast}
            update={update.update}
            updating={update.updating}
            progress={update.progress}
            onUpdate={update.install}
            onDismissUpdate={update.dismiss}
            starting={session.streamState === "starting" || flow.preparing}
            onGoLive={flow.prepare}
            scheduled={schedule.scheduled ?? []}
            onScheduled={flow.startScheduled}
          />
        )}
        {flow.invitation && !isLive && <InviteDialog invitation={flow.invitation} count={session.selected.length} onConfirm={flow.confirm} onCancel={flow.cancel} />}
        {tab === "scheduled" && <ScheduledView sessions={schedule.scheduled} error={schedule.scheduledError} reload={schedule.loadScheduled} />}
        {tab === "sessions" && <SessionsView />}
      </main>
    </div>
  );
}
