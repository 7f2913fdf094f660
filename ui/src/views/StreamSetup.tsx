// The Stream tab before going live. Its bar carries the microphone and camera pills.
import type { MainState } from "./mainState";
import { CAMERA_WORDS, MIC_WORDS } from "./devices";
import { DevicePill } from "./DeviceControls";

export function StreamSetup({ state }: { state: MainState }) {
  return (
    <section className="mx-auto flex max-w-6xl flex-col gap-4 p-4">
      <div className="flex flex-wrap items-center gap-2">
        <DevicePill controls={state.mic} words={MIC_WORDS} />
        <DevicePill controls={state.camera} words={CAMERA_WORDS} />
      </div>
    </section>
  );
}
