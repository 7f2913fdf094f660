// The summary of the session that ended last, above the set-up.
import { Button } from "../../controls/Button";
import { useCopied } from "../../controls/copy";
import { FOCUS_RING } from "../../controls/focus";
import { useOpenPage } from "../../controls/openPage";
import { CrossIcon } from "../../controls/icons";
import { cx } from "../../controls/cx";
import { invitationText, REPLAY_LEAD } from "../../frame/invite";
import type { SessionRecord } from "../state/liveStore";

export function SessionEndedCard({ last, onDismiss }: { last: SessionRecord; onDismiss: () => void }) {
  const [copied, copy] = useCopied(1500);
  const [failure, open] = useOpenPage();
  const { info, published } = last;
  // A session that never went out has nothing to replay, whatever the switch said.
  const record = last.record && published;
  return (
    <section className="flex flex-wrap items-center gap-3 rounded-lg border border-line bg-panel p-4">
      <span className="h-2.5 w-2.5 shrink-0 rounded-full bg-good" />
      <div className="min-w-0 flex-1">
        <p className="font-semibold">Session ended</p>
        <p className="text-muted">
          {record ? "The replay will be at the same link shortly." : published ? "Replay was off." : "Nothing went out to viewers, so there is no replay."}
        </p>
      </div>
      {record && (
        <Button tone="quiet" size="sm" onClick={() => void copy(invitationText(info.invite_url, info.password, REPLAY_LEAD))}>
          {copied ? "Invitation copied" : "Copy replay invitation"}
        </Button>
      )}
      <Button tone="quiet" size="sm" onClick={() => open(info.host_url)}>
        {record ? "Open the replay" : "Open the session page"}
      </Button>
      <button type="button" aria-label="Dismiss" title="Dismiss" onClick={onDismiss} className={cx("rounded-full p-1.5 text-muted hover:bg-raise", FOCUS_RING)}>
        <CrossIcon />
      </button>
      {failure && (
        <p role="alert" className="basis-full text-sm text-live">
          {failure}
        </p>
      )}
    </section>
  );
}
