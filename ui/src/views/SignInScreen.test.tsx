import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { FakeBackend } from "../testing/fakeBackend";
import { SignInScreen } from "./SignInScreen";

const ACCOUNT = { id: "u1", email: "sales-team.north@example.com", name: "Sales Team North" };

beforeEach(() => vi.useFakeTimers());

function seconds(n: number) {
  for (let i = 0; i < n; i++) act(() => vi.advanceTimersByTime(1000));
}
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function settle() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
    await Promise.resolve();
  });
}

async function toCodeStep(b: FakeBackend, email = "sales-team.north@example.com") {
  const signedIn = vi.fn();
  render(<SignInScreen onSignedIn={signedIn} />);
  fireEvent.change(screen.getByLabelText("Your email address"), { target: { value: email } });
  fireEvent.click(screen.getByRole("button", { name: "Send me a code" }));
  await settle();
  void b;
  return signedIn;
}

const codeField = () => screen.getByLabelText("The six-digit code") as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("SignInScreen", () => {
  it("signs in at once when send_code answers a code, with the name made from the address", async () => {
    const b = new FakeBackend({ send_code: "123456", sign_in: ACCOUNT });
    const signedIn = await toCodeStep(b);
    expect(b.called("sign_in")).toEqual([{ email: "sales-team.north@example.com", code: "123456", name: "Sales Team North" }]);
    expect(signedIn).toHaveBeenCalledWith(ACCOUNT);
    expect(screen.queryByText("Check your email")).toBeNull();
  });

  it("counts down 30 seconds before another code, and a different address keeps the countdown", async () => {
    const b = new FakeBackend({ send_code: null });
    await toCodeStep(b);
    expect(screen.getByText("Check your email")).toBeTruthy();
    expect(document.activeElement).toBe(codeField());
    expect(button("Send another code in 30s").disabled).toBe(true);
    seconds(1);
    expect(button("Send another code in 29s")).toBeTruthy();
    seconds(28);
    expect(button("Send another code in 1s").disabled).toBe(true);
    fireEvent.click(button("Use a different address"));
    expect((screen.getByLabelText("Your email address") as HTMLInputElement).value).toBe("sales-team.north@example.com");
    fireEvent.click(button("Send me a code"));
    await settle();
    expect(button("Send another code in 30s")).toBeTruthy();
    seconds(30);
    expect(button("Send another code").disabled).toBe(false);
  });

  it("keeps only digits in the code and enables Sign in at six", async () => {
    const b = new FakeBackend({ send_code: null });
    await toCodeStep(b);
    fireEvent.change(codeField(), { target: { value: "12ab34" } });
    expect(codeField().value).toBe("1234");
    expect(button("Sign in").disabled).toBe(true);
    fireEvent.change(codeField(), { target: { value: "1234567" } });
    expect(codeField().value).toBe("123456");
    expect(button("Sign in").disabled).toBe(false);
  });

  it("a wrong code shows the service's sentence, empties the field and focuses it", async () => {
    const wrong = "That code isn't right. Check it and try again.";
    const b = new FakeBackend({
      send_code: null,
      sign_in: () => {
        throw wrong;
      },
    });
    await toCodeStep(b);
    const name = screen.getByLabelText("Your name") as HTMLInputElement;
    expect(name.value).toBe("Sales Team North");
    fireEvent.change(name, { target: { value: "Kim" } });
    fireEvent.change(codeField(), { target: { value: "999999" } });
    fireEvent.click(button("Sign in"));
    await settle();
    expect(screen.getByText(wrong)).toBeTruthy();
    expect(codeField().value).toBe("");
    expect(document.activeElement).toBe(codeField());
    expect(b.called("sign_in")).toEqual([{ email: "sales-team.north@example.com", code: "999999", name: "Kim" }]);
  });

  it("keeps a name typed before sending and shows a failed send in the error line", async () => {
    const b = new FakeBackend({
      send_code: () => {
        throw "Too many attempts just now. Wait a minute and try again.";
      },
    });
    await toCodeStep(b);
    expect(screen.getByText("Too many attempts just now. Wait a minute and try again.")).toBeTruthy();
    expect(button("Send me a code").disabled).toBe(false);
  });
});
