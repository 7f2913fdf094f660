// The signed-in frame's top: the tabs, the side switch and the profile menu; and the banner.
import type { Account, Environment } from "../api/types";
import { cx } from "../controls/cx";
import { FOCUS_RING } from "../controls/focus";
import { CrossIcon } from "../controls/icons";
import type { Tab } from "./mainState";
import { ProfileMenu } from "./ProfileMenu";

export function SideSwitch({ environment, live, onSwitch }: { environment: Environment; live: boolean; onSwitch: () => void }) {
  const production = environment.target === "production";
  const tip = live
    ? `This app is talking to ${environment.base}. Stop streaming to switch.`
    : production
      ? `This app is talking to ${environment.base}. Click to use the local one instead. Each side has its own sign-in.`
      : `This app is talking to ${environment.base}. Click to use the deployed one instead. Each side has its own sign-in.`;
  return (
    <button
      type="button"
      title={tip}
      disabled={live}
      onClick={onSwitch}
      className={cx(
        "inline-flex h-7 shrink-0 items-center gap-1.5 rounded-full border px-2.5 text-xs font-medium",
        production ? "border-live bg-live-soft text-live" : "border-line text-muted",
        "disabled:cursor-default",
        FOCUS_RING,
      )}
    >
      <span className={cx("h-2 w-2 rounded-full", production ? "bg-live" : "bg-muted")} />
      {production ? "Production" : "Local"}
    </button>
  );
}

export interface TabBarProps {
  tab: Tab;
  onTab: (t: Tab) => void;
  live: boolean;
  account: Account;
  onSignOut: () => void;
  onAccount: (a: Account) => void;
  side: React.ReactNode;
  asking: number;
}

export function TabBar({ tab, onTab, live, account, onSignOut, onAccount, side, asking }: TabBarProps) {
  const item = (t: Tab, children: React.ReactNode) => (
    <button
      type="button"
      aria-current={tab === t ? "page" : undefined}
      onClick={() => onTab(t)}
      className={cx(
        "inline-flex h-12 shrink-0 items-center gap-1.5 border-b-[3px] px-3 font-medium",
        tab === t ? "border-mark text-fg" : "border-transparent text-muted hover:text-fg",
        FOCUS_RING,
      )}
    >
      {children}
    </button>
  );
  return (
    <nav className="flex items-center gap-1 border-b border-line bg-panel px-3">
      {item(
        "stream",
        live ? (
          <>
            <span className="h-2 w-2 animate-pulse rounded-full bg-live" />
            Live
          </>
        ) : (
          "Stream"
        ),
      )}
      {item(
        "scheduled",
        <>
          Scheduled
          {asking > 0 && (
            <span title={`${asking} asking to join`} className="rounded-full bg-warn px-1.5 text-xs text-on-accent">
              {asking}
            </span>
          )}
        </>,
      )}
      {item("sessions", "Sessions")}
      <span className="min-w-0 flex-1" />
      {side}
      <ProfileMenu account={account} onSignOut={onSignOut} onAccount={onAccount} live={live} />
    </nav>
  );
}

export function ErrorBanner({ error, onDismiss }: { error: string | null; onDismiss: () => void }) {
  if (error === null) return null;
  return (
    <div role="alert" className="mx-3 mt-3 flex items-start gap-2 rounded-md border border-live/30 bg-live-soft p-3 text-live">
      <p className="min-w-0 flex-1 break-words select-text">{error}</p>
      <button type="button" aria-label="Dismiss" title="Dismiss" onClick={onDismiss} className={cx("rounded p-1 hover:bg-live/10", FOCUS_RING)}>
        <CrossIcon />
      </button>
    </div>
  );
}
