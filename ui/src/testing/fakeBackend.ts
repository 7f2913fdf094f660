// A scripted back end for view tests: each command answers what the test set, every call is
// recorded, and events are emitted by hand.
import { installOutsideBackend, type OutsideBackend } from "../frame/bridge";

type Handler = (args: unknown) => unknown;

export class FakeBackend implements OutsideBackend {
  readonly calls: { command: string; args: unknown }[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<(p: unknown) => void>>();

  constructor(handlers: Record<string, Handler | unknown> = {}) {
    for (const [name, h] of Object.entries(handlers)) this.on(name, h);
    installOutsideBackend(this);
  }

  // A function answers with what it returns (or throws); anything else is the answer itself.
  on(command: string, answer: Handler | unknown): this {
    this.handlers.set(command, typeof answer === "function" ? (answer as Handler) : () => answer);
    return this;
  }

  call(command: string, args: unknown): Promise<unknown> {
    this.calls.push({ command, args });
    const h = this.handlers.get(command);
    if (!h) return new Promise(() => {});
    try {
      return Promise.resolve(h(args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen(event: string, handler: (p: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  called(command: string): unknown[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }
}

// A promise whose settling the test controls.
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
