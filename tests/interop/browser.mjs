// An independent peer for our WebTransport layer: Debian's Chromium opens a WebTransport session
// from a page to the test relay (its self-signed certificate passed by serverCertificateHashes)
// and runs the npm registry's moq-lite in the page over it, in both directions:
//   1. our layer publishes (moq-sample): the page subscribes and reads catalog.json;
//   2. the page publishes a broadcast: our layer (moq-consume) reads its catalog and frames.
// Usage: node browser.mjs RELAY SAMPLE CONSUME
import { spawn } from "node:child_process";
import { readFileSync, existsSync, statSync } from "node:fs";
import http from "node:http";
import { dirname, join, resolve, extname } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../..");
const { chromium } = await import(join(repo, "ui/node_modules/playwright-core/index.mjs"));

const [relayBin, sampleBin, consumeBin] = process.argv.slice(2);
if (!relayBin || !sampleBin || !consumeBin) {
  console.error("usage: browser.mjs RELAY SAMPLE CONSUME");
  process.exit(2);
}

const children = [];
function run(bin, args) {
  const child = spawn(bin, args, { stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const done = new Promise((resolve) => child.on("exit", (code) => resolve({ code, out, err })));
  return { child, done, output: () => out };
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// The relay listens for TCP and UDP on one port number. Its self-signed certificate is ECDSA and
// valid for less than 14 days, which is what the browser asks of a certificate pinned by hash.
async function startRelay() {
  const relay = run(relayBin, ["--port", "0", "--quic"]);
  const started = await withTimeout(
    new Promise((resolve, reject) => {
      relay.child.stdout.on("data", () => {
        const port = /listening on (\d+)/.exec(relay.output());
        const hash = /certificate hash ([0-9a-f]+)/.exec(relay.output());
        if (port && hash) resolve({ port: Number(port[1]), hash: hash[1] });
      });
      relay.child.on("exit", (code) => reject(new Error(`relay exited with ${code}`)));
    }),
    10000,
    "relay start",
  );
  return { relay, ...started };
}

// Serves the page and the packages it imports. Some of them import their own files without the
// ".js" extension, which a browser cannot guess; the server does.
function servePage() {
  const modules = join(here, "node_modules");
  const imports = {
    "@moq/lite": "/m/@moq/lite/index.js",
    "@moq/qmux": "/m/@moq/qmux/index.js",
    "@moq/signals": "/m/@moq/signals/index.js",
    "async-mutex": "/m/async-mutex/index.mjs",
  };
  const page = `<!doctype html><html><head><script type="importmap">${JSON.stringify({ imports })}</script></head><body>page</body></html>`;
  const server = http.createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    if (path === "/") {
      response.setHeader("content-type", "text/html");
      response.end(page);
      return;
    }
    if (!path.startsWith("/m/") || path.includes("..")) {
      response.statusCode = 404;
      response.end();
      return;
    }
    let file = join(modules, path.slice(3));
    for (const candidate of [file, `${file}.js`, join(file, "index.js")]) {
      if (existsSync(candidate) && statSync(candidate).isFile()) {
        file = candidate;
        break;
      }
    }
    if (!existsSync(file) || !statSync(file).isFile()) {
      response.statusCode = 404;
      response.end();
      return;
    }
    response.setHeader("content-type", [".js", ".mjs"].includes(extname(file)) ? "text/javascript" : "application/octet-stream");
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Runs in the page: connects over WebTransport only, subscribes to `ours` and publishes `theirs`.
async function inPage({ url, hash, ours, theirs }) {
  const Moq = await import("@moq/lite");
  const value = new Uint8Array(hash.match(/../g).map((h) => parseInt(h, 16)));
  const connection = await Moq.Connection.connect(new URL(url), {
    websocket: { enabled: false },
    webtransport: { serverCertificateHashes: [{ algorithm: "sha-256", value }] },
  });

  // Publish first, so that our layer can start reading while the page subscribes.
  const broadcast = new Moq.Broadcast();
  connection.publish(Moq.Path.from(theirs), broadcast);
  const catalogJson = {
    audio: {
      renditions: {
        audio: { codec: "opus", sampleRate: 48000, numberOfChannels: 1, bitrate: 32000, container: { kind: "legacy" } },
      },
    },
  };
  (async () => {
    for (;;) {
      const request = await broadcast.requested();
      if (!request) return;
      const { track } = request;
      if (track.name === "catalog.json") {
        track.writeJson(catalogJson);
      } else if (track.name === "audio") {
        (async () => {
          for (let i = 0; i < 500; i++) {
            const ts = i * 20000;
            const frame = new Uint8Array([0x80 | ((ts >>> 24) & 0x3f), (ts >>> 16) & 0xff, (ts >>> 8) & 0xff, ts & 0xff, 0xfc, i & 0xff, 1, 2]);
            try {
              track.writeFrame(frame);
            } catch {
              return;
            }
            await new Promise((r) => setTimeout(r, 20));
          }
          track.close();
        })();
      } else {
        track.close(new Error("not found"));
      }
    }
  })();

  const announced = connection.announced(Moq.Path.from("interop"));
  for (;;) {
    const entry = await announced.next();
    if (!entry) throw new Error("announcements ended");
    if (entry.path === ours && entry.active) break;
  }
  const remote = connection.consume(Moq.Path.from(ours));
  const catalog = remote.subscribe("catalog.json", 100);
  const raw = await catalog.readFrame();
  const text = new TextDecoder().decode(raw);
  window.__vellora = { connection, broadcast };
  return { catalog: JSON.parse(text) };
}

let failed = false;
let browser;
let server;
let relay;
try {
  const started = await startRelay();
  relay = started.relay;
  server = await servePage();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const context = await browser.newContext();
  const page = await context.newPage();
  const logs = [];
  page.on("console", (m) => logs.push(m.text()));
  page.on("pageerror", (e) => logs.push(`page error: ${e.message}`));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);

  const ours = "interop/ours.hang";
  const theirs = "voices/page.hang";
  const wsUrl = `http://127.0.0.1:${started.port}/`;
  const sample = run(sampleBin, [wsUrl, ours, "--seconds", "3", "--wait-subscriber", "20"]);
  const consume = run(consumeBin, [wsUrl, "voices", theirs, "5", "25"]);
  const result = await withTimeout(
    page.evaluate(inPage, { url: `https://127.0.0.1:${started.port}/`, hash: started.hash, ours, theirs }),
    30000,
    "the page's session",
  ).catch((error) => {
    throw new Error(`${error.message}\n${logs.join("\n")}`);
  });
  assert.ok(result.catalog.video?.renditions?.["0.avc3"], "the page read our catalog");
  const consumed = await withTimeout(consume.done, 30000, "moq-consume exit");
  assert.equal(consumed.code, 0, `moq-consume failed: ${consumed.err}`);
  const summary = JSON.parse(consumed.out.trim().split("\n").pop());
  assert.equal(summary.catalog.audio.renditions.audio.codec, "opus");
  assert.equal(summary.timestamps.length, 5);
  assert.ok(summary.sizes.every((s) => s === 4), "payloads arrive whole");
  await withTimeout(sample.done, 30000, "moq-sample exit");
  // The page's session must have run over WebTransport, with the relay protocol chosen in it.
  const sessions = [...relay.output().matchAll(/session over (\S+)/g)].map((m) => m[1]);
  assert.ok(sessions.some((s) => s.startsWith("quic.h3.")), `sessions seen: ${sessions.join(", ")}`);
  // Shutting down after a browser's session must be clean too (the sanitizers report on exit).
  await browser.close();
  browser = undefined;
  relay.child.kill("SIGTERM");
  const stopped = await withTimeout(relay.done, 10000, "relay exit");
  assert.equal(stopped.code, 0, `the relay exited with ${stopped.code}: ${stopped.err}`);
  console.log(`page over WebTransport (relay sessions: ${sessions.join(", ")}): read our catalog; our layer read the page's catalog and ${summary.timestamps.length} frames`);
} catch (error) {
  failed = true;
  console.error(`browser interop failed: ${error?.stack ?? error}`);
} finally {
  await browser?.close();
  server?.close();
  for (const child of children) child.kill("SIGTERM");
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
