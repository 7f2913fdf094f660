import { useState } from "react";

import { initialOf, nameHue } from "./avatar";
import { cx } from "./cx";

export function InitialsAvatar({ name, size = 28, className }: { name: string; size?: number; className?: string }) {
  const hue = nameHue(name);
  return (
    <span
      aria-hidden="true"
      className={cx("inline-flex shrink-0 items-center justify-center rounded-full text-[11px] font-bold uppercase", className)}
      style={{ width: size, height: size, background: `hsl(${hue} 55% 88%)`, color: `hsl(${hue} 45% 26%)` }}
    >
      {initialOf(name)}
    </span>
  );
}

// A photo cropped into a circle; a silhouette when there is none or that very address fails.
export function PhotoAvatar({ photo, size = 28, className }: { photo: string | null; size?: number; className?: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  const show = photo !== null && photo !== failed;
  return (
    <span
      className={cx("inline-flex shrink-0 items-center justify-center overflow-hidden rounded-full bg-raise", className)}
      style={{ width: size, height: size }}
    >
      {show ? (
        <img src={photo} alt="" className="h-full w-full object-cover" onError={() => setFailed(photo)} />
      ) : (
        <svg viewBox="0 0 24 24" aria-hidden="true" className="fill-muted" style={{ width: "62%", height: "62%" }}>
          <circle cx="12" cy="8" r="4.5" />
          <path d="M3 22c0-5 4-8.5 9-8.5s9 3.5 9 8.5z" />
        </svg>
      )}
    </span>
  );
}
