// Small rules of the sign-in screen.

export const CODE_LENGTH = 6;
export const RESEND_SECONDS = 30;

// The name suggested for a new account: the local part of the address, split at dots,
// underscores and dashes, each piece capitalised.
export function nameFromEmail(email: string): string {
  const at = email.indexOf("@");
  const local = at < 0 ? email : email.slice(0, at);
  return local
    .split(/[._-]+/)
    .filter((p) => p !== "")
    .map((p) => {
      const [first, ...rest] = [...p];
      return first.toUpperCase() + rest.join("");
    })
    .join(" ");
}

export function codeDigits(text: string, max = CODE_LENGTH): string {
  return text.replace(/\D/g, "").slice(0, max);
}
