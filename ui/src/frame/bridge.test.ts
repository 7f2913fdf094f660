import { afterEach, describe, expect, it, vi } from "vitest";

type Sent = { command: string; args: unknown };

// Loads the bridge afresh, with or without a shell object on the page.
async function loadBridge(withShell: boolean) {
  vi.resetModules();
  const sent: Sent[] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  if (withShell) {
    window.__VELLORA_SHELL__ = {
      label: "chat",
      invoke: (command: string, args?: unknown) => {
        sent.push({ command, args });
        return command === "sign_in" ? Promise.reject("That code didn't work.") : Promise.resolve(null);
      },
      listen: (event: string, handler: (payload: unknown) => void) => {
        listeners.set(event, handler);
        return Promise.resolve(() => listeners.delete(event));
      },
      startDragging: () => Promise.resolve(),
    };
  } else {
    delete window.__VELLORA_SHELL__;
  }
  const bridge = await import("./bridge");
  return { bridge, sent, listeners };
}

afterEach(() => {
  delete window.__VELLORA_SHELL__;
});

describe("bridge inside the shell", () => {
  it("sends each command's arguments with their keys as written", async () => {
    const { bridge, sent } = await loadBridge(true);
    const { commands } = bridge;
    await commands.go_live({ displays: [null], record: true, mic: true, micDevice: null, camera: false, cameraDevice: "cam" });
    await commands.set_voice_policy({ blocked: ["a"], allowedOnly: null });
    await commands.request_email_change({ newEmail: "new@example.test", code: "123456" });
    await commands.upload_file({ path: "/tmp/a.txt", upload: "u-1" });
    await commands.decide_request({ id: "s1", participant: "p1", approve: true });
    await commands.live_info();
    const photo = new Uint8Array([0xff, 0xd8]);
    await commands.set_photo(photo);
    expect(sent).toEqual([
      {
        command: "go_live",
        args: { displays: [null], record: true, mic: true, micDevice: null, camera: false, cameraDevice: "cam", scheduled: null },
      },
      { command: "set_voice_policy", args: { blocked: ["a"], allowedOnly: null } },
      { command: "request_email_change", args: { newEmail: "new@example.test", code: "123456" } },
      { command: "upload_file", args: { path: "/tmp/a.txt", upload: "u-1" } },
      { command: "decide_request", args: { id: "s1", participant: "p1", approve: true } },
      { command: "live_info", args: {} },
      { command: "set_photo", args: photo },
    ]);
  });

  it("rejects with the back end's text unchanged", async () => {
    const { bridge } = await loadBridge(true);
    await expect(bridge.commands.sign_in({ email: "a@b.c", code: "123456", name: "" })).rejects.toBe("That code didn't work.");
  });

  it("hands listeners the payload and turns file drags into over and paths", async () => {
    const { bridge, listeners } = await loadBridge(true);
    const statuses: unknown[] = [];
    const stop = await bridge.listen("stream-status", (p) => statuses.push(p));
    listeners.get("stream-status")!({ session: "s", state: "live" });
    expect(statuses).toEqual([{ session: "s", state: "live" }]);
    stop();
    expect(listeners.has("stream-status")).toBe(false);

    const drops: unknown[] = [];
    const unlisten = await bridge.onFileDrop((d) => drops.push(d));
    listeners.get("shell:drag-enter")!(null);
    listeners.get("shell:drag-leave")!(null);
    listeners.get("shell:drag-drop")!({ paths: ["/home/a/b.pdf"] });
    expect(drops).toEqual([{ over: true }, { over: false }, { over: false, paths: ["/home/a/b.pdf"] }]);
    unlisten();
    expect(listeners.size).toBe(0);
  });
});

describe("bridge outside the shell", () => {
  it("answers the voice policy and the chat moment itself", async () => {
    const { bridge } = await loadBridge(false);
    await expect(bridge.commands.set_voice_policy({ blocked: [], allowedOnly: null })).resolves.toBeNull();
    const moment = await bridge.commands.chat_moment();
    expect(moment!.broadcast).toBe("screen.hang");
    expect(Number.isInteger(moment!.stream_ms)).toBe(true);
  });

  it("goes to the outside backend and never delivers drops or mirror pictures", async () => {
    const { bridge } = await loadBridge(false);
    await expect(bridge.commands.environment()).rejects.toBeTypeOf("string");
    const calls: string[] = [];
    bridge.installOutsideBackend({
      call: (command) => {
        calls.push(command);
        return Promise.resolve({ target: "production", base: "x", switchable: false });
      },
      listen: () => () => {},
    });
    await expect(bridge.commands.environment()).resolves.toEqual({ target: "production", base: "x", switchable: false });
    expect(calls).toEqual(["environment"]);
    const stop = await bridge.onFileDrop(() => {});
    expect(typeof stop).toBe("function");
  });
});
