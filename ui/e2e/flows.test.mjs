// The main window's flows in Chromium against the mock backend.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { button, start } from "./browser.mjs";

let env;
before(async () => {
  env = await start();
});
after(() => env?.close());

describe("sign-in", () => {
  it("a new visitor signs in with the code the mock hands out", async () => {
    const page = await env.page();
    await page.getByRole("heading", { name: "Sign in to Vellora" }).waitFor();
    await page.getByText("We'll email you a code.").waitFor();
    await page.getByText("Viewers don't need an account.").waitFor();
    await env.shot(page, "sign-in");
    await page.getByLabel("Your email address").fill("sales-team.north@example.com");
    await button(page, "Send me a code").click();
    await page.getByRole("button", { name: /^Sales Team North sales-team/ }).waitFor();
    for (const tab of ["Stream", "Scheduled", "Sessions"]) await page.getByRole("button", { name: new RegExp(`^${tab}`) }).waitFor();
    await env.shot(page, "signed-in");
    assert.deepEqual(page.errors, []);
  });

  it("sends what was typed, even without an @, leaving the check to the service", async () => {
    const page = await env.page();
    await page.getByLabel("Your email address").fill("ops_desk.night");
    await button(page, "Send me a code").click();
    await page.getByRole("button", { name: /^Ops Desk Night ops_desk\.night/ }).waitFor();
  });
});

describe("signed-in frame", () => {
  it("switches tabs and shows the join-request badge", async () => {
    const page = await env.page("?signedin");
    const stream = button(page, "Stream");
    await stream.waitFor();
    assert.equal(await stream.getAttribute("aria-current"), "page");
    const scheduled = page.getByRole("button", { name: /^Scheduled/ });
    await page.getByTitle("2 asking to join").waitFor();
    await scheduled.click();
    assert.equal(await scheduled.getAttribute("aria-current"), "page");
    assert.equal(await stream.getAttribute("aria-current"), null);
    await env.shot(page, "tab-scheduled");
    await button(page, "Sessions").click();
    assert.equal(await button(page, "Sessions").getAttribute("aria-current"), "page");
    await env.shot(page, "tab-sessions");
  });

  it("the side switch moves to production and back", async () => {
    const page = await env.page("?signedin");
    const side = button(page, "Local");
    await side.waitFor();
    assert.match(await side.getAttribute("title"), /Click to use the deployed one instead\. Each side has its own sign-in\.$/);
    await side.click();
    await button(page, "Production").waitFor();
    assert.equal(
      await button(page, "Production").getAttribute("title"),
      "This app is talking to https://vellora.live. Click to use the local one instead. Each side has its own sign-in.",
    );
  });

  it("the class scene signs in its own sample account and offers no side switch", async () => {
    const page = await env.page("?signedin&scene=class");
    await page.getByRole("button", { name: /^Tove Lindqvist/ }).waitFor();
    assert.equal(await page.getByRole("button", { name: /^(Local|Production)$/ }).count(), 0);
    await env.shot(page, "class-scene");
  });

  it("signing out returns to the sign-in screen", async () => {
    const page = await env.page("?signedin");
    await page.getByRole("button", { name: /@example\./, expanded: false }).click();
    await button(page, "Sign out").click();
    await page.getByRole("heading", { name: "Sign in to Vellora" }).waitFor();
  });
});

describe("profile", () => {
  async function open(page) {
    await page.getByRole("button", { name: /@example\./, expanded: false }).click();
    await page.getByRole("heading", { name: "Your profile" }).waitFor();
  }

  it("edits the name and line, and crops a wide picture to its middle square on white", async () => {
    const page = await env.page("?signedin");
    await open(page);
    // 1600 x 900: red outside the middle 900 x 900, whose top half is blue and bottom half transparent.
    const png = await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 1600;
      c.height = 900;
      const g = c.getContext("2d");
      g.fillStyle = "#ff0000";
      g.fillRect(0, 0, 350, 900);
      g.fillRect(1250, 0, 350, 900);
      g.fillStyle = "#0000ff";
      g.fillRect(350, 0, 900, 450);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      return [...new Uint8Array(await blob.arrayBuffer())];
    });
    const input = page.getByTestId("photo-input");
    await input.setInputFiles({ name: "wide.png", mimeType: "image/png", buffer: Buffer.from(png) });
    await button(page, "Change photo").waitFor();
    await button(page, "Remove").waitFor();
    const picture = await page.evaluate(async () => {
      const img = [...document.querySelectorAll("img")].filter((i) => i.src.startsWith("blob:")).pop();
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const at = (x, y) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)];
      return { w: c.width, h: c.height, topLeft: at(4, 4), topRight: at(395, 4), bottomLeft: at(4, 395), bottomRight: at(395, 395) };
    });
    assert.equal(picture.w, 400);
    assert.equal(picture.h, 400);
    const near = (rgb, want) => rgb.every((v, i) => Math.abs(v - want[i]) < 40);
    assert.ok(near(picture.topLeft, [0, 0, 255]) && near(picture.topRight, [0, 0, 255]), JSON.stringify(picture));
    assert.ok(near(picture.bottomLeft, [255, 255, 255]) && near(picture.bottomRight, [255, 255, 255]), JSON.stringify(picture));
    await env.shot(page, "profile-photo");

    // The same file again counts as a new choice.
    await input.setInputFiles({ name: "wide.png", mimeType: "image/png", buffer: Buffer.from(png) });
    await button(page, "Change photo").waitFor();

    await input.setInputFiles({ name: "notes.png", mimeType: "image/png", buffer: Buffer.from("not a picture") });
    await page.getByText("That picture couldn't be opened. Choose a JPEG, PNG or WebP image.").waitFor();
    await button(page, "Remove").waitFor();

    await page.getByLabel("Name", { exact: true }).fill("  Mira O.  ");
    await page.getByLabel("One line about you").fill("Keeps   the lights on");
    await button(page, "Save").click();
    await page.getByRole("button", { name: /^Mira O\. mira\.okafor@example\.com/ }).waitFor();
    await open(page);
    assert.equal(await page.getByLabel("One line about you").inputValue(), "Keeps the lights on");
    await page.getByLabel("Name", { exact: true }).fill("   ");
    await button(page, "Save").click();
    await page.getByText("Enter a name.").waitFor();
  });

  it("changes the e-mail address in four steps", async () => {
    const page = await env.page("?signedin");
    await open(page);
    await button(page, "Change").click();
    await page.getByText("Where should your account go? You'll confirm it twice: from mira.okafor@example.com first, then from the new address.").waitFor();
    await page.getByLabel("New email address").fill("Mira.Okafor@Example.com ");
    await button(page, "Send a code").click();
    await page.getByText("That's the address you already have.").waitFor();
    await page.getByLabel("New email address").fill("mira@newplace");
    await button(page, "Send a code").click();
    await page.getByText("That doesn't look like an email address.").waitFor();
    await page.getByLabel("New email address").fill("mira@newplace.example");
    await env.shot(page, "email-new");
    await button(page, "Send a code").click();
    await page.getByText("First, to make sure it's you: we sent a code to").waitFor();
    assert.match(await page.getByLabel("Code").inputValue(), /^\d{6}$/);
    await env.shot(page, "email-current-code");
    await button(page, "Confirm").click();
    await page.getByText("to show it's yours. Type it to finish.").waitFor();
    await env.shot(page, "email-new-code");
    await button(page, "Change email").click();
    await page.getByText("You sign in with this address now. The one you left has been told.").waitFor();
    await page.getByRole("button", { name: /mira@newplace\.example$/ }).waitFor();
    await button(page, "Change").waitFor();
    await env.shot(page, "email-done");
  });
});

describe("device choices", () => {
  it("are kept in local storage across reloads, and the default removes the key", async () => {
    const page = await env.page("?signedin", { width: 1440, height: 900 });
    const mic = page.getByLabel("Which microphone");
    await mic.waitFor();
    assert.equal(await mic.inputValue(), "");
    await mic.selectOption({ label: "Brightcast USB Mic" });
    assert.equal(await page.evaluate(() => localStorage.getItem("vellora.micDevice")), "alsa_input.usb-Brightcast_USB_Mic-00.mono");
    await page.getByLabel("Which camera").selectOption({ label: "Lumo 4K webcam" });
    await page.reload();
    await page.getByLabel("Which microphone").waitFor();
    assert.equal(await page.getByLabel("Which microphone").inputValue(), "alsa_input.usb-Brightcast_USB_Mic-00.mono");
    assert.equal(await page.getByLabel("Which camera").inputValue(), "/dev/video2");
    assert.equal(await page.getByRole("option", { name: "Computer's default (Built-in microphone)" }).count(), 1);
    await env.shot(page, "devices");
    await page.getByLabel("Which microphone").selectOption({ label: "Computer's default (Built-in microphone)" });
    assert.equal(await page.evaluate(() => localStorage.getItem("vellora.micDevice")), null);
    const sw = page.getByRole("switch", { name: "Microphone" });
    assert.equal(await sw.getAttribute("aria-checked"), "true");
    await sw.click();
    assert.equal(await sw.getAttribute("aria-checked"), "false");
    assert.equal(await sw.getAttribute("title"), "Microphone off");
  });
});
