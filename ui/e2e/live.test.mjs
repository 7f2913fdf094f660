// Going live and the live session's windows in Chromium against the mock backend and its
// simulated room.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { button, clipboard, start } from "./browser.mjs";

let env;
before(async () => {
  env = await start();
});
after(() => env?.close());

describe("stream set-up and going live", () => {
  it("chooses screens, goes live through the invitation and shows the live view with its room", async () => {
    const page = await env.page("?signedin", { width: 1440, height: 900, init: clipboard });
    await page.getByRole("heading", { name: "What would you like to stream?" }).waitFor();
    await page.getByText("Pick one or more.").waitFor();
    const cards = page.getByRole("checkbox");
    await cards.nth(1).waitFor();
    assert.equal(await cards.nth(0).getAttribute("aria-checked"), "true");
    // The last chosen screen cannot be unchosen.
    await cards.nth(0).click();
    assert.equal(await cards.nth(0).getAttribute("aria-checked"), "true");
    await cards.nth(1).click();
    await page.locator("img").first().waitFor();
    const replay = page.getByRole("switch", { name: "Replay" });
    assert.equal(await replay.getAttribute("title"), "Kept for 7 days at the same link");
    await env.shot(page, "setup");

    // Scheduled sessions turn the button into a menu.
    await page.getByRole("button", { name: "Go live with 2 screens" }).click();
    await page.getByRole("menu").waitFor();
    await env.shot(page, "setup-menu");
    await page.getByRole("menuitem", { name: "Go live now, with a new link" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Invite people, then go live").waitFor();
    await dialog.getByText("Password tide-harbor-42").waitFor();
    await env.shot(page, "invite-dialog");
    await dialog.getByRole("button", { name: "Copy invitation & go live with 2 screens" }).click();

    const controls = page.getByRole("region", { name: "Stream controls" });
    await controls.getByText("Live", { exact: true }).waitFor();
    const copied = await page.evaluate(() => window.__copied);
    assert.equal(copied[0], "Join my stream on Vellora.\n\nhttps://vellora.live/s/sess_mock_live#p=tide-harbor-42\n\nIf it asks for a password: tide-harbor-42");
    await page.getByRole("heading", { name: "Audience" }).waitFor();
    await page.getByText("Asking to join 2").waitFor();
    await page.getByPlaceholder(/^Search \d+ people$/).waitFor();
    await env.shot(page, "live-view");

    // The details drawer with the screens and the connection.
    await page.getByRole("button", { name: "Show the stream's details" }).click();
    await page.getByText("2 of 2 streaming").waitFor();
    await page.getByText("Lost on the way").waitFor();
    await env.shot(page, "live-details");
    await page.getByRole("button", { name: /: streaming$/ }).first().click();
    await page.getByText("1 of 2 streaming").waitFor();
    await page.getByRole("button", { name: /: streaming$/ }).click();
    await page.waitForTimeout(300);
    assert.equal(await page.getByText("Taking off…").count(), 0);

    // Audience: a join request let in, a person muted from the menu, the talking rule.
    await button(page, "Let in").first().click();
    await page.getByText("Asking to join 1").waitFor();
    await page.getByRole("switch", { name: "Protect credentials" }).click();
    assert.equal(await page.getByRole("switch", { name: "Protect credentials" }).getAttribute("aria-checked"), "true");
    const talking = page.getByRole("group", { name: "Talking" });
    await talking.getByRole("button", { name: "Ask first" }).click();
    await page.getByRole("tab", { name: /^Can talk/ }).waitFor();
    // By name, so that the person muted stays in place while the menu is open.
    await page.getByLabel("Sort").selectOption("name");
    const first = page.getByRole("button", { name: /^Mute / }).first();
    await first.click();
    await page.getByRole("switch", { name: /Voice/ }).click();
    await page.getByRole("button", { name: /^Let .* back in$/ }).waitFor();
    await env.shot(page, "audience-mute-menu");
    await page.keyboard.press("Escape");
    await page.getByRole("tab", { name: /^Muted 1/ }).click();
    await env.shot(page, "audience-muted");

    await button(page, "Stop streaming").click();
    await page.getByText("Session ended").waitFor();
    await page.getByText("The replay will be at the same link shortly.").waitFor();
    await env.shot(page, "session-ended");
    assert.deepEqual(page.errors, []);
  });
});
