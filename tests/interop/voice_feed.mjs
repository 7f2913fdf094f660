// A voice broadcast as the third-party client publishes it for our layer to read: catalog.json
// names one Opus rendition, "audio", whose frames (a 4-byte varint timestamp, then 4 bytes) go out
// every 20 ms, 500 at the most. It imports nothing, so that a browser page runs it as Node does.
export const voiceCatalog = {
  audio: {
    renditions: {
      audio: { codec: "opus", sampleRate: 48000, numberOfChannels: 1, bitrate: 32000, container: { kind: "legacy" } },
    },
  },
};

// Answers the broadcast's track requests until it ends; the frames stop early once `stopped()`.
export async function serveVoice(broadcast, stopped = () => false) {
  for (;;) {
    const request = await broadcast.requested();
    if (!request) return;
    const { track } = request;
    if (track.name === "catalog.json") {
      track.writeJson(voiceCatalog);
    } else if (track.name === "audio") {
      (async () => {
        for (let i = 0; !stopped() && i < 500; i++) {
          const ts = i * 20000;
          const frame = new Uint8Array([0x80 | ((ts >>> 24) & 0x3f), (ts >>> 16) & 0xff, (ts >>> 8) & 0xff, ts & 0xff, 0xfc, i & 0xff, 1, 2]);
          try {
            track.writeFrame(frame);
          } catch {
            return; // the subscriber went away
          }
          await new Promise((r) => setTimeout(r, 20));
        }
        track.close();
      })();
    } else {
      track.close(new Error("not found"));
    }
  }
}
