// The Stream tab before going live. Its bar carries the microphone and camera pills.
import { CAMERA_WORDS, MIC_WORDS, type DeviceControls } from "./devices";
import { DevicePill } from "./DeviceControls";

export function StreamSetup({ mic, camera }: { mic: DeviceControls; camera: DeviceControls }) {
  return (
    <section className="mx-auto flex max-w-6xl flex-col gap-4 p-4">
      <div className="flex flex-wrap items-center gap-2">
        <DevicePill controls={mic} words={MIC_WORDS} />
        <DevicePill controls={camera} words={CAMERA_WORDS} />
      </div>
    </section>
  );
}
