// The filter tabs follow the room's rules: "Can talk" exists only while talking needs permission.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import type { LiveInfo } from "../../api/types";
import { installOutsideRoom } from "../../room/connect";
import type { RoomPerson } from "../../room/types";
import { FakeBackend } from "../../testing/fakeBackend";
import { AudiencePanel } from "./AudiencePanel";

const INFO: LiveInfo = {
  id: "s1",
  watch_url: "https://svc.test/s/s1",
  invite_url: "https://svc.test/s/s1#p=pw",
  host_url: "https://svc.test/s/s1#host=t",
  password: "pw",
  started_at: 0,
  record: true,
  mic: true,
  camera: false,
  paused: false,
  redact: false,
  screens: [null],
  state: "live",
};

const person = (name: string, allowed: boolean): RoomPerson => ({
  id: name,
  name,
  host: false,
  joinedAt: 0,
  level: 4,
  mic: false,
  muted: false,
  silent: false,
  allowed,
  hand: null,
});

afterEach(cleanup);

describe("audience filter", () => {
  it("goes back to everyone when talking no longer needs permission, and stays there", async () => {
    let deliver: (raw: unknown) => void = () => {};
    installOutsideRoom((_info, d) => {
      deliver = d;
      return { send: () => {}, close: () => {} };
    });
    new FakeBackend();
    render(<AudiencePanel info={INFO} speaking={[]} />);
    const policy = (stage: boolean) => deliver({ type: "policy", stage, blocked: [], allowed: stage ? ["Ada"] : [] });
    act(() => {
      deliver({ type: "status", connected: true });
      deliver({ type: "roster", people: [person("Ada", true), person("Bo", false)], stage: true, present: 2, peak: 2, joined: 2 });
    });
    const canTalk = await screen.findByRole("tab", { name: /^Can talk/ });
    act(() => canTalk.click());
    await waitFor(() => expect(screen.queryByText("Bo")).toBeNull());
    expect(screen.getByText("Ada")).toBeTruthy();

    act(() => policy(false));
    await waitFor(() => expect(screen.queryByRole("tab", { name: /^Can talk/ })).toBeNull());
    const selected = () => screen.getAllByRole("tab", { selected: true }).map((t) => t.textContent);
    expect(selected()).toEqual(["Everyone 2"]);
    expect(screen.getByText("Bo")).toBeTruthy();
    expect(screen.queryByText("Nobody matches.")).toBeNull();

    act(() => policy(true));
    await screen.findByRole("tab", { name: /^Can talk/ });
    expect(selected()).toEqual(["Everyone 2"]);
    expect(screen.getByText("Bo")).toBeTruthy();
  });
});
