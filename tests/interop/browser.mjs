// An independent peer for our WebTransport layer: Debian's Chromium opens a WebTransport session
// from a page to the test relay (its self-signed certificate passed by serverCertificateHashes)
// and runs the npm registry's moq-lite in the page over it, in both directions:
//   1. our layer publishes (moq-sample): the page subscribes and reads catalog.json;
//   2. the page publishes a broadcast: our layer (moq-consume) reads its catalog and frames.
// Usage: node browser.mjs RELAY SAMPLE CONSUME
import { readFileSync, existsSync, statSync } from "node:fs";
import http from "node:http";
import { dirname, join, resolve, extname } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

import { Processes, startRelay, withTimeout } from "../kit/e2e.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../..");
const { chromium } = await import(join(repo, "ui/node_modules/playwright-core/index.mjs"));

const [relayBin, sampleBin, consumeBin] = process.argv.slice(2);
if (!relayBin || !sampleBin || !consumeBin) {
  console.error("usage: browser.mjs RELAY SAMPLE CONSUME");
  process.exit(2);
}

const processes = new Processes();

// Serves the page and the packages it imports. Some of them import their own files without the
// ".js" extension, which a browser cannot guess; the server does.
function servePage() {
  const modules = join(here, "node_modules");
  const imports = {
    "@moq/lite": "/m/@moq/lite/index.js",
    "@moq/qmux": "/m/@moq/qmux/index.js",
    "@moq/signals": "/m/@moq/signals/index.js",
    "async-mutex": "/m/async-mutex/index.mjs",
    "voice-feed": "/voice_feed.mjs",
  };
  const page = `<!doctype html><html><head><script type="importmap">${JSON.stringify({ imports })}</script></head><body>page</body></html>`;
  const server = http.createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    if (path === "/") {
      response.setHeader("content-type", "text/html");
      response.end(page);
      return;
    }
    if (path === "/voice_feed.mjs") {
      response.setHeader("content-type", "text/javascript");
      response.end(readFileSync(join(here, "voice_feed.mjs")));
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
  const { serveVoice } = await import("voice-feed");
  const value = new Uint8Array(hash.match(/../g).map((h) => parseInt(h, 16)));
  const connection = await Moq.Connection.connect(new URL(url), {
    websocket: { enabled: false },
    webtransport: { serverCertificateHashes: [{ algorithm: "sha-256", value }] },
  });

  // Publish first, so that our layer can start reading while the page subscribes.
  const broadcast = new Moq.Broadcast();
  connection.publish(Moq.Path.from(theirs), broadcast);
  serveVoice(broadcast);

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
  // The relay listens for TCP and UDP on one port number. Its self-signed certificate is ECDSA
  // and valid for less than 14 days, which is what the browser asks of a certificate pinned by
  // hash.
  const started = await startRelay(processes, relayBin, 0, ["--quic"]);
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
  const sample = processes.run(sampleBin, [wsUrl, ours, "--seconds", "3", "--wait-subscriber", "20"]);
  const consume = processes.run(consumeBin, [wsUrl, "voices", theirs, "5", "60"]);
  const result = await withTimeout(
    page.evaluate(inPage, { url: `https://127.0.0.1:${started.port}/`, hash: started.hash, ours, theirs }),
    60000,
    "the page's session",
  ).catch((error) => {
    throw new Error(`${error.message}\n${logs.join("\n")}`);
  });
  assert.ok(result.catalog.video?.renditions?.["0.avc3"], "the page read our catalog");
  const consumed = await withTimeout(consume.exited, 90000, "moq-consume exit");
  assert.equal(consumed, 0, `moq-consume failed: ${consume.err}`);
  const summary = JSON.parse(consume.out.trim().split("\n").pop());
  assert.equal(summary.catalog.audio.renditions.audio.codec, "opus");
  assert.equal(summary.timestamps.length, 5);
  assert.ok(summary.sizes.every((s) => s === 4), "payloads arrive whole");
  await withTimeout(sample.exited, 60000, "moq-sample exit");
  // The page's session must have run over WebTransport, with the relay protocol chosen in it.
  const sessions = [...relay.out.matchAll(/session over (\S+)/g)].map((m) => m[1]);
  assert.ok(sessions.some((s) => s.startsWith("quic.h3.")), `sessions seen: ${sessions.join(", ")}`);
  // Shutting down after a browser's session must be clean too (the sanitizers report on exit).
  await browser.close();
  browser = undefined;
  relay.child.kill("SIGTERM");
  const stopped = await withTimeout(relay.exited, 30000, "relay exit");
  assert.equal(stopped, 0, `the relay exited with ${stopped}: ${relay.err}`);
  console.log(`page over WebTransport (relay sessions: ${sessions.join(", ")}): read our catalog; our layer read the page's catalog and ${summary.timestamps.length} frames`);
} catch (error) {
  failed = true;
  console.error(`browser interop failed: ${error?.stack ?? error}`);
} finally {
  await browser?.close();
  server?.close();
  processes.endAll();
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
