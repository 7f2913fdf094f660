// Invitation texts that several views copy or show.

export const LIVE_LEAD = "Join my stream on Vellora.";
export const REPLAY_LEAD = "Here's the replay of my Vellora session. It's up for 7 days.";

export function hasPassword(link: string): boolean {
  return link.includes("#p=");
}

// Lead, empty line, link, and the password line only when the link carries a password.
export function invitationText(link: string, password: string | null, lead: string = LIVE_LEAD): string {
  const lines = [lead, "", link];
  if (hasPassword(link)) lines.push("", `If it asks for a password: ${password ?? ""}`);
  return lines.join("\n");
}

// The start of a scheduled session in the system's locale.
export function startText(scheduledFor: number, locale?: string, timeZone?: string): string {
  return new Intl.DateTimeFormat(locale, {
    weekday: "long",
    day: "numeric",
    month: "long",
    year: "numeric",
    hour: "numeric",
    minute: "2-digit",
    timeZoneName: "short",
    timeZone,
  }).format(new Date(scheduledFor * 1000));
}

export function scheduledLead(title: string | null | undefined, start: string): string {
  const named = title ? `Join my Vellora session, \u201c${title}\u201d.` : "Join my Vellora session.";
  return `${named} It starts ${start}.`;
}
