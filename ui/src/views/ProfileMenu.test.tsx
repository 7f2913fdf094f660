import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Account } from "../api/types";
import { deferred, FakeBackend } from "../testing/fakeBackend";
import { ProfileMenu } from "./ProfileMenu";

const ACCOUNT: Account = { id: "u1", email: "kim@example.com", name: "Kim" };
const PROFILE = { name: "Kim", headline: "Builds things", photo: null };

afterEach(cleanup);

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function openMenu(b: FakeBackend, props: Partial<Parameters<typeof ProfileMenu>[0]> = {}) {
  const onAccount = vi.fn();
  const onSignOut = vi.fn();
  render(<ProfileMenu account={ACCOUNT} onAccount={onAccount} onSignOut={onSignOut} live={false} {...props} />);
  await settle();
  fireEvent.click(screen.getByRole("button", { expanded: false }));
  void b;
  return { onAccount, onSignOut };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("profile form", () => {
  it("refuses a blank name and closes an unchanged form without a call", async () => {
    const b = new FakeBackend({ profile: PROFILE });
    await openMenu(b);
    expect(field("Name").value).toBe("Kim");
    expect(field("One line about you").value).toBe("Builds things");
    fireEvent.change(field("Name"), { target: { value: "   " } });
    fireEvent.click(button("Save"));
    expect(screen.getByText("Enter a name.")).toBeTruthy();
    fireEvent.change(field("Name"), { target: { value: "  Kim " } });
    fireEvent.change(field("One line about you"), { target: { value: " Builds things  " } });
    fireEvent.click(button("Save"));
    await settle();
    expect(b.called("save_profile")).toHaveLength(0);
    expect(screen.queryByText("Your profile")).toBeNull();
  });

  it("saves trimmed values and passes the new name to the account", async () => {
    const b = new FakeBackend({ profile: PROFILE, save_profile: { name: "Kim Lee", headline: null, photo: null } });
    const { onAccount } = await openMenu(b);
    fireEvent.change(field("Name"), { target: { value: " Kim Lee " } });
    fireEvent.change(field("One line about you"), { target: { value: "   " } });
    fireEvent.click(button("Save"));
    await settle();
    expect(b.called("save_profile")).toEqual([{ name: "Kim Lee", headline: "" }]);
    expect(onAccount).toHaveBeenCalledWith({ ...ACCOUNT, name: "Kim Lee" });
  });

  it("a failed load disables Save and the photo until Try again works", async () => {
    let fails = true;
    const b = new FakeBackend({
      profile: () => {
        if (fails) throw "Session API unreachable.";
        return PROFILE;
      },
    });
    await openMenu(b);
    expect(screen.getByText("Your profile couldn't be loaded, so it can't be changed yet. Session API unreachable.")).toBeTruthy();
    expect(button("Save").disabled).toBe(true);
    expect(button("Add a photo").disabled).toBe(true);
    fails = false;
    fireEvent.click(button("Try again"));
    await settle();
    expect(button("Save").disabled).toBe(false);
  });

  it("offers Remove only with a photo, and the live footer has no sign-out", async () => {
    const b = new FakeBackend({ profile: { ...PROFILE, photo: "blob:x" }, remove_photo: PROFILE });
    await openMenu(b, { live: true });
    expect(button("Change photo")).toBeTruthy();
    fireEvent.click(button("Remove"));
    await settle();
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    expect(button("Add a photo")).toBeTruthy();
    expect(screen.getByText("Stop streaming to sign out")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Sign out" })).toBeNull();
  });

  it("keeps a photo change on its way through closing, and its refusal for the next opening", async () => {
    const removal = deferred<unknown>();
    const b = new FakeBackend({ profile: { ...PROFILE, photo: "blob:x" }, remove_photo: () => removal.promise });
    await openMenu(b);
    fireEvent.click(button("Remove"));
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    expect(button("Saving\u2026").disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    await act(async () => removal.reject("The photo service is down."));
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    expect(screen.getByText("The photo service is down.")).toBeTruthy();
    expect(button("Change photo").disabled).toBe(false);
  });

  it("keeps unsaved edits through a photo change, while an untouched field follows the saved value", async () => {
    const b = new FakeBackend({ profile: { ...PROFILE, photo: "blob:x" }, remove_photo: { name: "Kim", headline: "Teaches things", photo: null } });
    await openMenu(b);
    fireEvent.change(field("Name"), { target: { value: "Kim Lee" } });
    fireEvent.click(button("Remove"));
    await settle();
    expect(button("Add a photo")).toBeTruthy();
    expect(field("Name").value).toBe("Kim Lee");
    expect(field("One line about you").value).toBe("Teaches things");
    fireEvent.change(field("One line about you"), { target: { value: "Draws things" } });
    fireEvent.click(button("Save"));
    await settle();
    expect(b.called("save_profile")).toEqual([{ name: "Kim Lee", headline: "Draws things" }]);
  });

  it("closes on Escape and clears the error", async () => {
    const b = new FakeBackend({ profile: PROFILE });
    await openMenu(b);
    fireEvent.change(field("Name"), { target: { value: "" } });
    fireEvent.click(button("Save"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByText("Your profile")).toBeNull();
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    expect(screen.queryByText("Enter a name.")).toBeNull();
  });
});

it("drops a profile answer that belongs to the previous account", async () => {
  const answers: ((p: unknown) => void)[] = [];
  new FakeBackend({ profile: () => new Promise((resolve) => answers.push(resolve)) });
  const props = { onAccount: vi.fn(), onSignOut: vi.fn(), live: false };
  const view = render(<ProfileMenu account={ACCOUNT} {...props} />);
  view.rerender(<ProfileMenu account={{ id: "u2", email: "ann@example.com", name: "Ann" }} {...props} />);
  await settle();
  expect(answers).toHaveLength(2);
  await act(async () => answers[1]({ name: "Ann", headline: "Second", photo: null }));
  await act(async () => answers[0]({ name: "Kim", headline: "First", photo: null }));
  fireEvent.click(screen.getByRole("button", { expanded: false }));
  expect(field("One line about you").value).toBe("Second");
});

describe("e-mail change", () => {
  it("refuses the current address in other case without a call", async () => {
    const b = new FakeBackend({ profile: PROFILE });
    await openMenu(b);
    fireEvent.click(button("Change"));
    fireEvent.change(field("New email address"), { target: { value: "KIM@Example.com " } });
    fireEvent.click(button("Send a code"));
    expect(screen.getByText("That's the address you already have.")).toBeTruthy();
    expect(b.called("confirm_current_email")).toHaveLength(0);
  });

  it("goes through both codes, prefilled when the back end hands them over", async () => {
    const moved = { ...ACCOUNT, email: "kim@new.example" };
    const b = new FakeBackend({
      profile: PROFILE,
      confirm_current_email: "111111",
      request_email_change: null,
      change_email: moved,
    });
    const { onAccount } = await openMenu(b);
    fireEvent.click(button("Change"));
    fireEvent.change(field("New email address"), { target: { value: " Kim@New.Example" } });
    fireEvent.click(button("Send a code"));
    await settle();
    expect(screen.getByText("kim@example.com", { selector: "b" })).toBeTruthy();
    expect(field("Code").value).toBe("111111");
    fireEvent.click(button("Confirm"));
    await settle();
    expect(b.called("request_email_change")).toEqual([{ newEmail: "kim@new.example", code: "111111" }]);
    expect(field("Code").value).toBe("");
    expect(button("Change email").disabled).toBe(true);
    fireEvent.change(field("Code"), { target: { value: "22x2222" } });
    expect(field("Code").value).toBe("222222");
    fireEvent.click(button("Change email"));
    await settle();
    expect(b.called("change_email")).toEqual([{ newEmail: "kim@new.example", code: "222222" }]);
    expect(onAccount).toHaveBeenCalledWith(moved);
    expect(screen.getByText("You sign in with this address now. The one you left has been told.")).toBeTruthy();
    expect(button("Change")).toBeTruthy();
  });

  it("a refused step keeps the step and its fields", async () => {
    const b = new FakeBackend({
      profile: PROFILE,
      confirm_current_email: null,
      request_email_change: () => {
        throw "That code isn't right. Check it and try again.";
      },
    });
    await openMenu(b);
    fireEvent.click(button("Change"));
    fireEvent.change(field("New email address"), { target: { value: "kim@new.example" } });
    fireEvent.click(button("Send a code"));
    await settle();
    fireEvent.change(field("Code"), { target: { value: "123456" } });
    fireEvent.click(button("Confirm"));
    await settle();
    expect(screen.getByText("That code isn't right. Check it and try again.")).toBeTruthy();
    expect(field("Code").value).toBe("123456");
    fireEvent.click(button("Cancel"));
    expect(button("Change")).toBeTruthy();
  });
});
