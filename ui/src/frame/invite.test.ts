import { describe, expect, it } from "vitest";

import { LIVE_LEAD, REPLAY_LEAD, invitationText, scheduledLead, startText } from "./invite";

describe("invitationText", () => {
  it("adds the password line only when the link carries one", () => {
    expect(invitationText("https://v.example/w/1", "secret")).toBe(`${LIVE_LEAD}\n\nhttps://v.example/w/1`);
    expect(invitationText("https://v.example/w/1#p=abc", "abc")).toBe(
      `${LIVE_LEAD}\n\nhttps://v.example/w/1#p=abc\n\nIf it asks for a password: abc`,
    );
    expect(invitationText("https://v.example/r/1", null, REPLAY_LEAD)).toBe(
      "Here's the replay of my Vellora session. It's up for 7 days.\n\nhttps://v.example/r/1",
    );
  });

  it("quotes a scheduled session's title", () => {
    expect(scheduledLead("Demo day", "Monday")).toBe("Join my Vellora session, \u201cDemo day\u201d. It starts Monday.");
    expect(scheduledLead(null, "Monday")).toBe("Join my Vellora session. It starts Monday.");
    expect(scheduledLead("", "Monday")).toBe("Join my Vellora session. It starts Monday.");
  });

  it("writes the start with weekday, date, time and zone", () => {
    expect(startText(1_767_261_600, "en-GB", "UTC")).toMatch(/^Thursday,? 1 January 2026,? at 10:00 UTC$/);
  });
});
