// The microphone and camera of the window: the listed devices (read again whenever the window
// gains focus), the remembered choices, and the switches kept in the live store.
import { useCallback, useEffect, useState } from "react";

import { api } from "../../api";
import type { DeviceList } from "../../api/types";
import { CAMERA_DEVICE_KEY, MIC_DEVICE_KEY, readSetting, writeSetting } from "../../frame/settings";
import { listOrError, resolvedChoice, usable, type DeviceControls } from "../devices";
import type { LiveSnapshot, LiveStore } from "./liveStore";

export interface Devices {
  mic: DeviceControls;
  camera: DeviceControls;
  // The devices go_live is asked for: a switch on an empty list is off, a remembered device that
  // is not plugged in now is the default.
  wanted(): { mic: boolean; micDevice: string | null; camera: boolean; cameraDevice: string | null };
}

export function useDevices(store: LiveStore, session: Pick<LiveSnapshot, "mic" | "camera">): Devices {
  const [micList, setMicList] = useState<DeviceList | null>(null);
  const [micDevice, setMicDevice] = useState<string | null>(() => readSetting(MIC_DEVICE_KEY));
  const [cameraList, setCameraList] = useState<DeviceList | null>(null);
  const [cameraDevice, setCameraDevice] = useState<string | null>(() => readSetting(CAMERA_DEVICE_KEY));

  const loadLists = useCallback(() => {
    listOrError(api.list_microphones()).then(setMicList);
    listOrError(api.list_cameras()).then(setCameraList);
  }, []);

  useEffect(() => {
    loadLists();
    window.addEventListener("focus", loadLists);
    return () => window.removeEventListener("focus", loadLists);
  }, [loadLists]);

  return {
    mic: {
      on: session.mic,
      onChange: (v) => store.toggle("mic", v),
      found: micList,
      device: micDevice,
      onDevice: (id) => {
        setMicDevice(id);
        writeSetting(MIC_DEVICE_KEY, id);
        store.sendWhileLive(() => api.set_mic_device({ device: id }));
      },
    },
    camera: {
      on: session.camera,
      onChange: (v) => store.toggle("camera", v),
      found: cameraList,
      device: cameraDevice,
      onDevice: (id) => {
        setCameraDevice(id);
        writeSetting(CAMERA_DEVICE_KEY, id);
        store.sendWhileLive(() => api.set_camera_device({ device: id }));
      },
    },
    wanted: () => ({
      mic: session.mic && usable(micList),
      micDevice: resolvedChoice(micList, micDevice),
      camera: session.camera && usable(cameraList),
      cameraDevice: resolvedChoice(cameraList, cameraDevice),
    }),
  };
}
