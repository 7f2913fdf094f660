// Signing in with an e-mail code: the address step, then the code step.
import { useEffect, useRef, useState, type FormEvent } from "react";

import { api } from "../api";
import type { Account } from "../api/types";
import { Button } from "../controls/Button";
import { LogoMark } from "../controls/LogoMark";
import { FieldLabel, TextField } from "../controls/TextField";
import { CODE_LENGTH, RESEND_SECONDS, codeDigits, nameFromEmail } from "./signin";

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Its line is kept while empty, so that an error showing up does not move the block.
function ErrorLine({ error }: { error: string | null }) {
  return <p className="min-h-5 text-sm text-live select-text">{error}</p>;
}

export function SignInScreen({ onSignedIn }: { onSignedIn: (account: Account) => void }) {
  const [step, setStep] = useState<"email" | "code">("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [left, setLeft] = useState(0);
  const codeField = useRef<HTMLInputElement>(null);
  const emailField = useRef<HTMLInputElement>(null);
  const busyNow = useRef(false);
  const focusCode = useRef(false);
  const focusEmail = useRef(false);

  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => setLeft((n) => n - 1), 1000);
    return () => clearTimeout(timer);
  }, [left]);

  useEffect(() => {
    if (step === "code" && focusCode.current) {
      focusCode.current = false;
      codeField.current?.focus();
    }
    if (step === "email" && focusEmail.current) {
      focusEmail.current = false;
      emailField.current?.focus();
    }
  });

  const run = async (work: () => Promise<void>) => {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    setError(null);
    try {
      await work();
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };

  const sendCode = () =>
    run(async () => {
      try {
        const answer = await api.send_code({ email });
        const made = nameFromEmail(email);
        const useName = name === "" ? made : name;
        if (name === "") setName(made);
        if (answer) {
          onSignedIn(await api.sign_in({ email, code: answer, name: useName }));
          return;
        }
        setStep("code");
        setLeft(RESEND_SECONDS);
        setCode("");
        focusCode.current = true;
      } catch (e) {
        setError(text(e));
      }
    });

  const signIn = () => {
    if (code.length < CODE_LENGTH) return;
    return run(async () => {
      try {
        onSignedIn(await api.sign_in({ email, code, name }));
      } catch (e) {
        setError(text(e));
        setCode("");
        focusCode.current = true;
      }
    });
  };

  const submit = (e: FormEvent, action: () => unknown) => {
    e.preventDefault();
    action();
  };

  return (
    <div className="mx-auto flex min-h-screen max-w-6xl flex-col p-6">
      <div className="flex flex-1 flex-col items-center justify-center gap-6">
        <LogoMark size={40} />
        {step === "email" ? (
          <form noValidate className="w-full max-w-md space-y-4 text-center" onSubmit={(e) => submit(e, sendCode)}>
            <h1 className="text-2xl font-bold">Sign in to Vellora</h1>
            <p className="text-muted">We'll email you a code.</p>
            <TextField
              ref={emailField}
              type="email"
              inputMode="email"
              autoComplete="email"
              autoFocus
              required
              aria-label="Your email address"
              placeholder="you@company.com"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <Button type="submit" className="w-full" disabled={busy}>
              {busy ? "One moment\u2026" : "Send me a code"}
            </Button>
            <ErrorLine error={error} />
            <p className="text-sm text-muted">Viewers don't need an account.</p>
          </form>
        ) : (
          <form noValidate className="w-full max-w-md space-y-4 text-center" onSubmit={(e) => submit(e, signIn)}>
            <h1 className="text-2xl font-bold">Check your email</h1>
            <p className="text-muted">
              Sent to <b className="text-fg">{email}</b>. It expires in 5 minutes.
            </p>
            <TextField
              ref={codeField}
              inputMode="numeric"
              autoComplete="one-time-code"
              maxLength={CODE_LENGTH}
              required
              aria-label="The six-digit code"
              placeholder={"\u00b7\u00b7\u00b7\u00b7\u00b7\u00b7"}
              value={code}
              onChange={(e) => setCode(codeDigits(e.target.value))}
              className="text-center text-3xl tracking-widest tabular-nums"
            />
            <div className="flex justify-center gap-2">
              <Button
                size="sm"
                tone="bare"
                onClick={() => {
                  setStep("email");
                  setError(null);
                  focusEmail.current = true;
                }}
              >
                Use a different address
              </Button>
              <Button size="sm" tone="bare" disabled={left > 0 || busy} onClick={sendCode}>
                {left > 0 ? `Send another code in ${left}s` : "Send another code"}
              </Button>
            </div>
            <div className="space-y-1 text-left">
              <FieldLabel htmlFor="signin-name">Your name</FieldLabel>
              <TextField id="signin-name" placeholder="Your name" value={name} onChange={(e) => setName(e.target.value)} />
              <p className="text-xs text-muted">For new accounts.</p>
            </div>
            <Button type="submit" className="w-full" disabled={busy || code.length < CODE_LENGTH}>
              {busy ? "One moment\u2026" : "Sign in"}
            </Button>
            <ErrorLine error={error} />
          </form>
        )}
      </div>
    </div>
  );
}
