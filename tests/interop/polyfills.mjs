// What the third-party packages use of newer JavaScript than Node 20 has.
if (typeof Promise.withResolvers !== "function") {
  Promise.withResolvers = function withResolvers() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  };
}

const setMethods = {
  difference(other) {
    const out = new Set(this);
    for (const v of other) out.delete(v);
    return out;
  },
  union(other) {
    const out = new Set(this);
    for (const v of other) out.add(v);
    return out;
  },
  intersection(other) {
    const out = new Set();
    for (const v of this) if (other.has(v)) out.add(v);
    return out;
  },
  isSubsetOf(other) {
    for (const v of this) if (!other.has(v)) return false;
    return true;
  },
};
for (const [name, fn] of Object.entries(setMethods)) {
  if (typeof Set.prototype[name] !== "function") {
    Object.defineProperty(Set.prototype, name, { value: fn, writable: true, configurable: true });
  }
}

if (typeof globalThis.WebSocket !== "function") {
  throw new Error("no global WebSocket: run node with --experimental-websocket");
}
