// The Scheduled and Sessions tabs' flows in Chromium against the mock backend.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { button, start } from "./browser.mjs";

let env;
before(async () => {
  env = await start();
});
after(() => env?.close());

const WIDE = { width: 1280, height: 900 };
const NARROW = { width: 900, height: 900 };

async function scheduledTab(size = WIDE, query = "?signedin") {
  const page = await env.page(query, size);
  await page.getByRole("button", { name: /^Scheduled/ }).click();
  return page;
}

// The row of the wide list whose title is `title`.
const row = (page, title) => page.getByRole("listitem").filter({ has: page.getByText(title, { exact: true }) }).getByRole("button").first();

describe("scheduled sessions", () => {
  it("books a session with a picked day and time and an invitation, then shows it", async () => {
    const page = await scheduledTab();
    await button(page, "Schedule a session").click();
    await page.getByRole("heading", { name: "New session" }).waitFor();
    await page.getByLabel("Title").fill("Quarterly planning");
    await page.getByRole("button", { expanded: false }).filter({ hasText: "·" }).click();
    const picker = page.getByRole("dialog", { name: "Pick a day and a time" });
    await button(picker, "Next month").click();
    const day = picker.getByRole("group", { name: "Days" }).getByRole("button").filter({ hasText: /^12$/ }).first();
    const dayLabel = await day.getAttribute("aria-label");
    await day.click();
    assert.equal(await day.getAttribute("aria-pressed"), "true");
    await env.shot(page, "schedule-picker");
    await picker.getByRole("group", { name: "Times" }).getByRole("button").filter({ hasText: /^(16:30|4:30\sPM)$/ }).click();
    await picker.waitFor({ state: "detached" });
    await page.locator("#invite-address").fill("Dana@Example.org");
    await page.keyboard.press("Enter");
    await page.getByText("1 person will get an invitation.").waitFor();
    await env.shot(page, "schedule-form");
    await button(page, "Schedule it").click();
    const heading = page.locator("#session-title");
    await heading.filter({ hasText: "Quarterly planning" }).waitFor();
    assert.equal(await row(page, "Quarterly planning").getAttribute("aria-current"), "true");
    const when = await page.locator("article p").nth(0).innerText();
    assert.match(when, /(16:30|4:30\sPM)$/);
    assert.ok(dayLabel.includes("12"), dayLabel);
    await button(page, /^Invited/).click();
    await page.getByText("dana@example.org").waitFor();
    await env.shot(page, "schedule-booked");
    assert.deepEqual(page.errors, []);
  });

  it("moves a session and a missed one, and calls one off with a double click", async () => {
    const page = await scheduledTab();
    await row(page, "Pairing: flaky tests").click();
    await button(page, "Change").click();
    await page.getByRole("heading", { name: "Change session" }).waitFor();
    await page.getByRole("button", { expanded: false }).filter({ hasText: "·" }).click();
    const picker = page.getByRole("dialog", { name: "Pick a day and a time" });
    await button(picker, "Next month").click();
    await picker.getByRole("group", { name: "Days" }).getByRole("button").filter({ hasText: /^20$/ }).first().click();
    await picker.getByRole("group", { name: "Times" }).getByRole("button").filter({ hasText: /^(9:00|9:00\sAM)$/ }).click();
    await button(page, "Save").click();
    await page.locator("#session-title").filter({ hasText: "Pairing: flaky tests" }).waitFor();
    await page.locator("article").getByText(/^Moved from /i).waitFor();
    await env.shot(page, "schedule-moved");

    await row(page, "Sprint review").click();
    await page.locator("article").getByText("Missed · ").waitFor();
    await env.shot(page, "schedule-missed");
    assert.equal(await page.getByText("Announcements").count(), 0);
    await button(page, "Move it").click();
    await page.getByRole("heading", { name: "Move session" }).waitFor();
    await button(page, "Move it").click();
    await page.locator("#session-title").filter({ hasText: "Sprint review" }).waitFor();
    await page.locator("article").getByText("Missed · ").waitFor({ state: "detached" });
    await button(page, "New announcement").waitFor();

    await row(page, "Office hours").click();
    await button(page, "Cancel").click();
    await page.getByText("Everyone will be told.").waitFor();
    await env.shot(page, "schedule-call-off");
    await button(page, "Call it off").dblclick();
    await row(page, "Office hours").waitFor({ state: "detached" });
    assert.equal(await page.getByText("Everyone will be told.").count(), 0);
    assert.deepEqual(page.errors, []);
  });

  it("lets one person in, declines another and sends an announcement", async () => {
    const page = await scheduledTab();
    await row(page, "Incident review: queue backlog").click();
    await page.getByText("Asking to join 2").waitFor();
    await env.shot(page, "schedule-requests");
    const jonas = page.getByRole("listitem").filter({ hasText: "Jonas Varga" });
    await button(jonas, "Let in").click();
    await jonas.waitFor({ state: "detached" });
    await page.getByText("Asking to join 1").waitFor();
    await button(page.getByRole("listitem").filter({ hasText: "Priya Raman" }), "Decline").click();
    await page.getByText(/^Asking to join/).waitFor({ state: "detached" });
    assert.equal(await page.getByRole("button", { name: /asking to join/ }).count(), 0);

    await button(page, "New announcement").click();
    const area = page.getByLabel("Your announcement");
    assert.equal(await area.evaluate((e) => e === document.activeElement), true);
    await button(page, "Send").click();
    await page.getByText("Write something first.").waitFor();
    await area.fill("Doors open ten minutes early.");
    await button(page, "Send").click();
    await page.getByRole("list", { name: "Sent" }).getByText("Doors open ten minutes early.").waitFor();
    await page.getByText("Announcements 3").waitFor();
    await env.shot(page, "schedule-announced");
    assert.deepEqual(page.errors, []);
  });

  it("in a narrow window the cards open the lists of who is coming and the back link returns", async () => {
    const page = await scheduledTab(NARROW);
    await page.getByRole("heading", { name: "Scheduled" }).waitFor();
    await env.shot(page, "schedule-narrow");
    const card = page.getByRole("article").filter({ hasText: "Release handover" });
    await button(card, "2 invited").click();
    await page.getByText("kofi@example.com").waitFor();
    await page.getByText("1 came in").waitFor();
    await button(page, "Scheduled").click();
    const missed = page.getByRole("article").filter({ hasText: "Sprint review" });
    assert.deepEqual(await missed.getByRole("button").allInnerTexts(), ["Sprint review", "Move it"]);
    // Widened, the list shows the first session that was not missed beside it.
    await page.setViewportSize(WIDE);
    await page.locator("#session-title").filter({ hasText: "Release handover" }).waitFor();
    assert.deepEqual(page.errors, []);
  });
});

describe("sessions library", () => {
  it("opens a past session's detail with its replay, people and chat", async () => {
    const page = await env.page("?signedin", WIDE);
    await button(page, "Sessions").click();
    await page.getByText("Live now").first().waitFor();
    await page.getByRole("button", { name: /Replay ready/ }).click();
    await page.getByText(/^Replay ready\. Available until .+\.$/).waitFor();
    await page.getByText("Nobody joined this one.").or(page.getByLabel(/^Search \d+ (person|people)$/)).waitFor();
    const chat = page.locator("section").filter({ has: page.getByRole("heading", { name: "Chat" }) });
    const first = await chat.getByRole("listitem").first().innerText();
    assert.match(first, /PINNED/);
    await env.shot(page, "library-detail");

    const copied = page.getByLabel("Search what was copied");
    await copied.fill("SSH");
    await page.getByText("ssh bastion.internal -L 5432:db:5432").waitFor();
    await copied.fill("nothing like it");
    await page.getByText("No matches.").waitFor();
    assert.deepEqual(page.errors, []);
  });

  it("searches the screens, marks the words and opens the replay at the hit", async () => {
    const page = await env.page("?signedin", WIDE);
    await button(page, "Sessions").click();
    const field = page.getByLabel("Search what was on your screens");
    await field.fill("kub");
    await page.getByText("Searching…").waitFor();
    await page.getByRole("mark").first().waitFor();
    assert.equal(await page.getByRole("mark").first().innerText(), "kub");
    await field.fill("rollout status");
    await page.getByRole("mark").filter({ hasText: "rollout status" }).first().waitFor();
    await env.shot(page, "library-search");
    // The watch site is not reachable from the test: its pages answer empty.
    await page.context().route("https://vellora.live/**", (route) => route.fulfill({ status: 200, contentType: "text/html", body: "" }));
    const [tab] = await Promise.all([page.context().waitForEvent("page"), page.getByTitle("Open the replay at this moment").first().click()]);
    await tab.waitForURL(/^https:\/\/vellora\.live\//);
    const opened = new URL(tab.url());
    assert.equal(opened.searchParams.get("t"), "70");
    assert.match(opened.searchParams.get("screen"), /^rec_/);
    await field.fill("no such words");
    await page.getByText("\u201cno such words\u201d wasn't on any of your screens.").waitFor();
    await page.getByRole("button", { name: /^Today at .* 1 line$/ }).waitFor({ state: "detached" });
    await field.fill("kubectl");
    await page.getByRole("button", { name: /1 line$/ }).first().click();
    assert.equal(await field.inputValue(), "");
    await page.getByText(/^Replay ready\./).waitFor();
    assert.deepEqual(page.errors, []);
  });
});
