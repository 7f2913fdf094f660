// The microphone and camera controls: the pill of the set-up bar, and the compact toggle with
// its separate select in the live view. A switch without a usable device is marked disabled
// rather than made so, so that Tab still reaches it and its tooltip can say why.
import { CameraIcon, MicIcon } from "../controls/icons";
import { cx } from "../controls/cx";
import { FOCUS_RING } from "../controls/focus";
import { resolvedChoice, shownDevice, shownOn, usable, type DeviceControls, type DeviceWords } from "./devices";

function KindIcon({ words, off }: { words: DeviceWords; off: boolean }) {
  return words.name === "Camera" ? <CameraIcon off={off} /> : <MicIcon off={off} />;
}

export function DeviceSelect({ controls, words, className }: { controls: DeviceControls; words: DeviceWords; className?: string }) {
  const list = controls.found;
  if (list === null || list.devices.length < 2) {
    const one = shownDevice(list, controls.device);
    if (!one) return null;
    return (
      <span title={one.name} className={cx("truncate text-xs text-muted", className)}>
        {one.name}
      </span>
    );
  }
  const marked = list.devices.find((d) => d.default);
  return (
    <select
      aria-label={words.which}
      value={resolvedChoice(list, controls.device) ?? ""}
      onChange={(e) => controls.onDevice(e.target.value === "" ? null : e.target.value)}
      className={cx("min-w-0 truncate rounded-md bg-transparent text-sm text-fg", FOCUS_RING, className)}
    >
      <option value="">{marked ? `Computer's default (${marked.name})` : "Computer's default"}</option>
      {list.devices.map((d) => (
        <option key={d.id} value={d.id}>
          {d.name}
        </option>
      ))}
    </select>
  );
}

export function DevicePill({ controls, words }: { controls: DeviceControls; words: DeviceWords }) {
  const onShown = shownOn(controls);
  const ok = usable(controls.found);
  return (
    <div className="flex items-center gap-1 rounded-full border border-line bg-panel p-1">
      <button
        type="button"
        role="switch"
        aria-checked={onShown}
        aria-label={words.name}
        title={`${words.name} ${onShown ? "on" : "off"}`}
        aria-disabled={!ok || undefined}
        onClick={() => ok && controls.onChange(!controls.on)}
        className={cx(
          "inline-flex h-8 items-center gap-1.5 rounded-full px-2.5 text-sm font-medium transition",
          onShown ? "bg-accent text-on-accent hover:bg-accent-hover" : "text-muted hover:bg-raise hover:text-fg",
          "aria-disabled:cursor-default aria-disabled:hover:bg-transparent aria-disabled:hover:text-muted",
          FOCUS_RING,
        )}
      >
        <KindIcon words={words} off={!onShown} />
        <span className="hidden md:inline">{words.name}</span>
      </button>
      <span className="hidden lg:inline-flex">
        {ok ? (
          <DeviceSelect controls={controls} words={words} className="max-w-24 pr-2 xl:max-w-40" />
        ) : (
          <span className="pr-2 text-xs text-muted">No {words.name.toLowerCase()} found</span>
        )}
      </span>
    </div>
  );
}

export function toggleTip(controls: DeviceControls, words: DeviceWords): string {
  if (!usable(controls.found)) return controls.found?.error || `No ${words.name.toLowerCase()} found.`;
  return shownOn(controls)
    ? `${words.name} on. Click to ${words.turnOff.toLowerCase()}.`
    : `${words.name} off. Click to ${words.turnOn.toLowerCase()}.`;
}

export function DeviceToggle({ controls, words }: { controls: DeviceControls; words: DeviceWords }) {
  const onShown = shownOn(controls);
  const ok = usable(controls.found);
  return (
    <button
      type="button"
      role="switch"
      aria-checked={onShown}
      aria-label={words.name}
      title={toggleTip(controls, words)}
      aria-disabled={!ok || undefined}
      onClick={() => ok && controls.onChange(!controls.on)}
      className={cx(
        "inline-flex h-8 items-center gap-1.5 rounded-[6px] border px-2 text-sm font-medium transition",
        onShown ? "border-accent bg-accent text-on-accent hover:bg-accent-hover" : "border-line bg-panel text-fg hover:bg-raise",
        "aria-disabled:cursor-default aria-disabled:border-line aria-disabled:bg-raise aria-disabled:text-muted",
        FOCUS_RING,
      )}
    >
      <KindIcon words={words} off={!onShown} />
      <span className="hidden 2xl:inline">{`${words.name} ${onShown ? "on" : "off"}`}</span>
    </button>
  );
}
