// The form that books, changes or moves a scheduled session: title, start, description,
// visibility, who may come in and invitations by e-mail. It sends nothing itself: it hands its
// plan to the submit action and shows that action's refusal.
import { useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";

import type { Invited, Plan, ScheduledSession } from "../../api/types";
import { Button } from "../../controls/Button";
import { cx } from "../../controls/cx";
import { CrossIcon } from "../../controls/icons";
import { SegmentButton, SegmentedControl } from "../../controls/SegmentedControl";
import { FieldLabel } from "../../controls/TextField";
import { errorText } from "../state/liveStore";
import { DateTimePicker, FIELD } from "./DateTimePicker";
import { ErrorLine } from "./parts";
import { buildPlan, looksLikeEmail, nextWholeHour, notAnAddress, splitAddresses, takeAddresses } from "./rules";

// The service's domain that public sessions are listed on; the origin is a setting of the build.
const SERVICE_DOMAIN = new URL(__VELLORA_ORIGIN__).host;

export const PASSED = "That time has already passed.";

export interface SessionFormProps {
  submitLabel: string;
  initial: ScheduledSession | null;
  onCancel: () => void;
  onSubmit: (plan: Plan) => Promise<unknown>;
}

export function SessionForm({ submitLabel, initial, onCancel, onSubmit }: SessionFormProps) {
  const [title, setTitle] = useState(initial?.title ?? "");
  const [about, setAbout] = useState(initial?.about ?? "");
  const [start, setStart] = useState(() => (initial && !initial.lapsed ? initial.scheduled_for : nextWholeHour()));
  const [fresh, setFresh] = useState<string[]>([]);
  const [addressText, setAddressText] = useState("");
  const [listed, setListed] = useState(initial?.listed ?? false);
  const [keepTaking, setKeepTaking] = useState(initial?.requests_while_live ?? false);
  const [anyone, setAnyone] = useState(initial?.open ?? false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savingNow = useRef(false);
  const titleField = useRef<HTMLInputElement>(null);
  useEffect(() => titleField.current?.focus(), []);

  const submit = () => {
    if (savingNow.current) return;
    if (start < Math.floor(Date.now() / 1000)) {
      setError(PASSED);
      return;
    }
    const bad = splitAddresses(addressText).find((p) => !looksLikeEmail(p));
    if (bad !== undefined) {
      setError(notAnAddress(bad));
      return;
    }
    savingNow.current = true;
    setSaving(true);
    setError(null);
    onSubmit(buildPlan({ title, about, start, fresh, addressText, listed, keepTaking, anyone })).catch((e) => {
      savingNow.current = false;
      setSaving(false);
      setError(errorText(e));
    });
  };

  return (
    <form
      className="flex max-w-[42rem] flex-col gap-5 rounded-[16px] border border-line bg-panel p-6"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <div className="flex flex-col gap-1.5">
        <FieldLabel htmlFor="session-title-field">Title</FieldLabel>
        <input
          id="session-title-field"
          ref={titleField}
          maxLength={100}
          placeholder="Untitled session"
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          className={cx(FIELD, "h-10 w-full")}
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <FieldLabel>Starts</FieldLabel>
        <DateTimePicker value={start} onChange={setStart} />
      </div>
      <div className="flex flex-col gap-1.5">
        <FieldLabel htmlFor="session-about-field">Description (optional)</FieldLabel>
        <textarea
          id="session-about-field"
          rows={3}
          maxLength={1000}
          placeholder=""
          value={about}
          onChange={(e) => setAbout(e.target.value)}
          className={cx(FIELD, "w-full resize-y py-2")}
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <FieldLabel>Visibility</FieldLabel>
        <div>
          <SegmentedControl label="Who can find it">
            <SegmentButton chosen={!listed} onClick={() => setListed(false)}>
              Private
            </SegmentButton>
            <SegmentButton chosen={listed} onClick={() => setListed(true)}>
              Public
            </SegmentButton>
          </SegmentedControl>
        </div>
        <p className="text-[12px] text-muted">{listed ? `Listed on ${SERVICE_DOMAIN}.` : "Only people with the link."}</p>
        {listed && (
          <>
            <FieldLabel className="mt-2">Who gets in</FieldLabel>
            <div>
              <SegmentedControl label="Who can come in">
                <SegmentButton chosen={!anyone} onClick={() => setAnyone(false)}>
                  People I let in
                </SegmentButton>
                <SegmentButton chosen={anyone} onClick={() => setAnyone(true)}>
                  Anyone
                </SegmentButton>
              </SegmentedControl>
            </div>
            <label className="mt-1 inline-flex items-center gap-2 text-[14px]">
              <input type="checkbox" checked={keepTaking} onChange={(e) => setKeepTaking(e.target.checked)} className="accent-accent" />
              {anyone ? "Keep it open after it starts" : "Keep taking requests after it starts"}
            </label>
          </>
        )}
      </div>
      <InviteField
        fresh={fresh}
        earlier={initial?.invited ?? []}
        text={addressText}
        onText={setAddressText}
        onAdd={(added) => setFresh((f) => [...f, ...added])}
        onRemove={(address) => setFresh((f) => f.filter((a) => a !== address))}
      />
      <ErrorLine text={error} />
      <div className="flex gap-2 border-t border-line pt-5">
        <Button type="submit" disabled={saving}>
          {saving ? "Saving\u2026" : submitLabel}
        </Button>
        <Button tone="quiet" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}

interface InviteFieldProps {
  fresh: string[];
  earlier: Invited[];
  text: string;
  onText: (text: string) => void;
  onAdd: (addresses: string[]) => void;
  onRemove: (address: string) => void;
}

const TAKING_KEYS = ["Enter", ",", ";", " "];

export function InviteField({ fresh, earlier, text, onText, onAdd, onRemove }: InviteFieldProps) {
  const [message, setMessage] = useState<string | null>(null);

  const take = (typed: string) => {
    const taken = takeAddresses(typed, fresh, earlier);
    if (taken === null) return;
    if (taken.added.length > 0) onAdd(taken.added);
    onText(taken.rest);
    setMessage(taken.message);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (TAKING_KEYS.includes(e.key)) {
      e.preventDefault();
      take(text);
    } else if (e.key === "Backspace" && text === "" && fresh.length > 0) {
      e.preventDefault();
      onRemove(fresh[fresh.length - 1]);
    }
  };
  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const pasted = e.clipboardData.getData("text");
    if (splitAddresses(pasted).length < 2) return;
    e.preventDefault();
    take(`${text} ${pasted}`);
  };

  return (
    <div className="flex flex-col gap-1.5">
      <FieldLabel htmlFor="invite-address">{earlier.length > 0 ? "Invite more by email" : "Invite by email (optional)"}</FieldLabel>
      <div className="flex gap-2">
        <input
          id="invite-address"
          type="email"
          inputMode="email"
          autoComplete="off"
          spellCheck={false}
          placeholder="name@example.com"
          aria-invalid={message !== null}
          aria-describedby="invite-help"
          value={text}
          onChange={(e) => {
            onText(e.target.value);
            setMessage(null);
          }}
          onKeyDown={onKey}
          onPaste={onPaste}
          className={cx(FIELD, "h-10 min-w-0 flex-1", message !== null && "border-live")}
        />
        <Button tone="quiet" disabled={text.trim() === ""} onClick={() => take(text)}>
          Add
        </Button>
      </div>
      <p id="invite-help" className={cx("text-[12px]", message !== null ? "text-live" : "text-muted")}>
        {message ?? "They get a calendar invite and reminders."}
      </p>
      {(fresh.length > 0 || earlier.length > 0) && (
        <ul aria-label="Invited" className="max-h-56 divide-y divide-line overflow-y-auto rounded-[8px] border border-line">
          {fresh.map((a) => (
            <li key={`new:${a}`} className="flex items-center gap-2 px-2 py-1.5">
              <Badge address={a} />
              <span className="min-w-0 flex-1 truncate text-[14px] select-text">{a}</span>
              {earlier.length > 0 && <span className="text-[12px] text-muted">New</span>}
              <button
                type="button"
                aria-label={`Don't invite ${a}`}
                title="Take off the list"
                onClick={() => onRemove(a)}
                className="inline-flex h-7 w-7 items-center justify-center rounded-full text-muted hover:text-live"
              >
                <CrossIcon size={14} />
              </button>
            </li>
          ))}
          {earlier.map((i, n) => (
            <li key={`old:${n}:${i.email}`} className="flex items-center gap-2 px-2 py-1.5 text-muted">
              <Badge address={i.email} />
              <span className="min-w-0 flex-1 truncate text-[14px] select-text">{i.email}</span>
              <span className="text-[12px]">{i.arrived ? "Came in" : "Invited"}</span>
            </li>
          ))}
        </ul>
      )}
      {fresh.length > 0 && (
        <p className="text-[12px] text-muted">{`${fresh.length === 1 ? "1 person" : `${fresh.length} people`} will get an invitation.`}</p>
      )}
    </div>
  );
}

function Badge({ address }: { address: string }) {
  return (
    <span aria-hidden="true" className="inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-raise text-[12px] font-semibold">
      {address.charAt(0).toUpperCase()}
    </span>
  );
}
