// The camera while live, end to end: the headless back end (the harness, with its scripted camera
// standing in for a device these machines lack) goes live on the X display against the fake
// service and the loopback test relay; the npm registry's moq-lite client, as a viewer through the
// relay, sees `camera/host.hang` announced when the sharer turns the camera on, reads its catalog,
// decodes a camera frame with OpenH264's decoder in the probe, and sees the broadcast withdrawn
// when the camera is turned off, then announced afresh on another camera.
// Usage: node --experimental-websocket camera.e2e.mjs HARNESS FAKE_SERVICE RELAY WORK_DIR PROBE
// (inside a session bus of its own). Exit 77 skips.
import { goLiveArgs, liveRun, needs, until, withTimeout } from "../kit/e2e.mjs";
import { catalogRenditions, followAnnounced, legacyFrame, loadMoq, nalTypes, probe } from "./viewer.mjs";

const [harnessBin, fakeBin, relayBin, workDir, probeBin] = process.argv.slice(2);
needs({ display: true, bus: true, tools: ["gnome-keyring-daemon"] });
const Moq = await loadMoq();

// The harness's scripted camera stands in for the device.
const env = { SPDLOG_LEVEL: "info", VELLORA_HARNESS_CAMERA: "fake" };
await liveRun("camera", workDir, async ({ check, start }) => {
  const { port, harness } = await start({ harnessBin, fakeBin, relayBin }, { broadcast: "e2e/cam.hang", name: "cam" });
  const cameras = await harness.call("list_cameras");
  check(
    cameras.ok && JSON.stringify(cameras.value) === '{"devices":[{"id":"fake-0","name":"Test camera"}],"error":null}',
    "list_cameras answers the camera",
    JSON.stringify(cameras.value),
  );
  const notLive = await harness.call("set_camera", { enabled: true });
  check(notLive.ok && notLive.value === null, "set_camera answers null while not live");

  const live = await harness.call("go_live", goLiveArgs);
  check(live.ok && live.value.camera === false, "go_live answers LiveInfo with the camera off", JSON.stringify(live.value));
  await until("live", () => harness.states().includes("live"));

  const viewer = await Moq.Connection.connect(new URL(`http://127.0.0.1:${port}/`));
  const { active, events } = followAnnounced(Moq, viewer);
  await until("the screen broadcast", () => active.has("e2e/cam.hang"));
  check(!active.has("camera/host.hang"), "no camera broadcast while the camera is off");

  for (const [round, device] of [
    [1, null],
    [2, "fake-0"],
  ]) {
    if (device) check((await harness.call("set_camera_device", { device })).ok, "set_camera_device answers null");
    const on = await harness.call("set_camera", { enabled: true });
    check(on.ok && on.value === null, `set_camera on (${round}) answers null`);
    await until("camera/host.hang announced", () => active.has("camera/host.hang"));
    check(true, `the viewer sees camera/host.hang announced (${round})`);
    const info = await harness.call("live_info");
    check(info.value?.camera === true, "live_info reports the camera on");

    const broadcast = viewer.consume(Moq.Path.from("camera/host.hang"));
    const renditions = await catalogRenditions(broadcast);
    const entry = renditions["0.avc3"];
    check(
      entry && entry.codedWidth === 640 && entry.codedHeight === 360 && entry.codec.startsWith("avc"),
      "the catalog lists 0.avc3 at 640x360",
      JSON.stringify(renditions),
    );

    // One group from its keyframe, decoded.
    const track = broadcast.subscribe("0.avc3", 60);
    const units = [];
    let group = null;
    await until("a group of camera frames", async () => {
      const next = await withTimeout(track.readFrameSequence(), 30000, "a camera frame");
      if (!next) throw new Error("the camera track ended");
      const { payload } = legacyFrame(next.data);
      if (group === null && next.frame !== 0) return false;
      if (group === null) group = next.group;
      if (next.group !== group) return true;
      units.push(Buffer.from(payload));
      return units.length >= 5;
    });
    track.close();
    const types = nalTypes(units[0]);
    check(types.includes(7) && types.includes(8) && types.includes(5), "the group opens with SPS, PPS and IDR", String(types));
    const decoded = await probe(probeBin, [units]);
    const pictures = decoded.lines.filter((l) => l === "picture 640 360");
    check(decoded.code === 0 && pictures.length === units.length, "the camera frames decode at 640x360", decoded.lines.slice(-2).join("; "));

    const off = await harness.call("set_camera", { enabled: false });
    check(off.ok, `set_camera off (${round}) answers null`);
    await until("camera/host.hang withdrawn", () => !active.has("camera/host.hang"));
    check(true, `the viewer sees camera/host.hang withdrawn (${round})`);
  }
  check(
    events.filter((e) => e.endsWith("camera/host.hang")).join(" ") ===
      "+camera/host.hang -camera/host.hang +camera/host.hang -camera/host.hang",
    "the camera broadcast came and went twice",
    events.join(" "),
  );
  check(harness.out.includes("camera on") && harness.out.includes("device=fake-0"), "the log names the chosen camera");

  viewer.close();
  const stopped = await harness.call("stop");
  check(stopped.ok, "stop answers null");
  await until("ended", () => harness.states().includes("ended"));
  check(!harness.out.includes("event camera-error"), "no camera error");
  const code = await harness.close();
  check(code === 0, "the back end ends with nothing left running", String(code));
}, { env });
