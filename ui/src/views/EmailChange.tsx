// Moving the account to another address: a code to the current address, then one to the new.
import { useState, type FormEvent } from "react";

import { api } from "../api";
import type { Account } from "../api/types";
import { Button } from "../controls/Button";
import { TextField } from "../controls/TextField";
import { checkNewAddress } from "./email";
import { codeDigits } from "./signin";

type Step = "shown" | "new" | "current-code" | "new-code" | "done";

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

function CodeField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <TextField
      autoFocus
      inputMode="numeric"
      autoComplete="one-time-code"
      maxLength={6}
      placeholder="6-digit code"
      aria-label="Code"
      value={value}
      onChange={(e) => onChange(codeDigits(e.target.value))}
      className="font-mono tracking-widest tabular-nums"
    />
  );
}

export function EmailChange({ account, onAccount }: { account: Account; onAccount: (a: Account) => void }) {
  const [step, setStep] = useState<Step>("shown");
  const [target, setTarget] = useState<string | null>(null);
  const [field, setField] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const cancel = () => {
    setStep("shown");
    setField("");
    setCode("");
    setError(null);
  };

  const call = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(text(e));
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (step === "new") {
      const checked = checkNewAddress(field, account.email);
      if ("error" in checked) {
        setError(checked.error);
        return;
      }
      void call(async () => {
        const answer = await api.confirm_current_email();
        setCode(answer ?? "");
        setTarget(checked.address);
        setStep("current-code");
      });
    } else if (step === "current-code" && target) {
      if (code.length !== 6) return;
      void call(async () => {
        const answer = await api.request_email_change({ newEmail: target, code: code.trim() });
        setCode(answer ?? "");
        setStep("new-code");
      });
    } else if (step === "new-code" && target) {
      if (code.length !== 6) return;
      void call(async () => {
        onAccount(await api.change_email({ newEmail: target, code: code.trim() }));
        setCode("");
        setStep("done");
      });
    }
  };

  const label = { new: "Send a code", "current-code": "Confirm", "new-code": "Change email" } as const;
  const codeStep = step === "current-code" || step === "new-code";

  return (
    <div className="space-y-2 border-t border-line pt-3">
      <div className="text-xs font-semibold text-muted">Email</div>
      {step === "shown" || step === "done" ? (
        <>
          <div className="flex items-center justify-between gap-2">
            <span className="min-w-0 truncate text-sm select-text">{account.email}</span>
            <Button size="sm" tone="quiet" onClick={() => setStep("new")}>
              Change
            </Button>
          </div>
          {step === "done" && <p className="text-sm text-muted">You sign in with this address now. The one you left has been told.</p>}
        </>
      ) : (
        <form noValidate className="space-y-2" onSubmit={submit}>
          <div className="text-sm select-text">{account.email}</div>
          {step === "new" && (
            <>
              <p className="text-sm text-muted">
                Where should your account go? You'll confirm it twice: from {account.email} first, then from the new address.
              </p>
              <TextField
                type="email"
                autoFocus
                aria-label="New email address"
                placeholder="you@newcompany.com"
                value={field}
                onChange={(e) => setField(e.target.value)}
              />
            </>
          )}
          {step === "current-code" && (
            <p className="text-sm text-muted">
              First, to make sure it's you: we sent a code to <b className="text-fg">{account.email}</b>.
            </p>
          )}
          {step === "new-code" && (
            <p className="text-sm text-muted">
              Now a code to <b className="text-fg">{target}</b>, to show it's yours. Type it to finish.
            </p>
          )}
          {codeStep && <CodeField value={code} onChange={setCode} />}
          <div className="flex items-center gap-2">
            <p className="min-w-0 flex-1 text-sm text-live select-text">{error}</p>
            <Button size="sm" tone="bare" onClick={cancel}>
              Cancel
            </Button>
            <Button size="sm" type="submit" disabled={busy || (codeStep && code.length !== 6)}>
              {busy ? "Sending\u2026" : label[step as keyof typeof label]}
            </Button>
          </div>
        </form>
      )}
    </div>
  );
}
