import { describe, expect, it } from "vitest";

import type { ChatMessage } from "../../room/types";
import { buildFeed, downloadsText, fileLabel, fileSizeText, uploadName } from "./chat";

const msg = (id: string, created_at: number, over: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  name: "Ann",
  body: id,
  host: false,
  pinned: false,
  quote: null,
  broadcast: "",
  created_at,
  ...over,
});

describe("chat helpers", () => {
  it.each([
    [999, "999 B"],
    [1000, "1 KB"],
    [999_999, "1000 KB"],
    [1_000_000, "1.0 MB"],
    [12_345_678, "12 MB"],
    [1_500_000_000, "1.5 GB"],
  ])("%i bytes read %s", (n, text) => expect(fileSizeText(n)).toBe(text));

  it.each([
    ["C:\\Slides\\q3.pdf", "q3.pdf", "PDF"],
    ["/home/a/notes.markdown", "notes.markdown", null],
    ["/home/a/sheet.xlsx", "sheet.xlsx", "XLSX"],
    ["/home/a/dir/", "/home/a/dir/", null],
  ])("%s is named %s with the label %s", (path, name, label) => {
    expect(uploadName(path)).toBe(name);
    expect(fileLabel(uploadName(path))).toBe(label);
  });

  it("counts downloads after the size", () => {
    expect(downloadsText({ size: 1000, downloads: 0 })).toBe("1 KB");
    expect(downloadsText({ size: 1000, downloads: 1 })).toBe("1 KB · 1 download");
    expect(downloadsText({ size: 1000, downloads: 2 })).toBe("1 KB · 2 downloads");
  });

  it("puts pinned entries first, then by time, and groups one writer's messages within 300 s", () => {
    const file = { id: "f", name: "a.pdf", size: 1, status: "ready", created_at: 50, downloads: 0 };
    const feed = buildFeed(
      [msg("late-pin", 900, { pinned: true }), msg("a", 0), msg("b", 299), msg("c", 598), msg("d", 600, { pinned: false, host: true, name: "Me" })],
      [file],
    );
    expect(feed.map((e) => (e.kind === "file" ? "file" : e.message.id))).toEqual(["late-pin", "a", "file", "b", "c", "d"]);
    const continued = Object.fromEntries(feed.flatMap((e) => (e.kind === "message" ? [[e.message.id, e.continued]] : [])));
    expect(continued).toEqual({ "late-pin": false, a: false, b: false, c: true, d: false });
    expect(buildFeed([msg("x", 0), msg("y", 300)], []).map((e) => e.kind === "message" && e.continued)).toEqual([false, false]);
  });
});
