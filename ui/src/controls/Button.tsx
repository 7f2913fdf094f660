import type { ButtonHTMLAttributes, Ref } from "react";

import { cx } from "./cx";
import { FOCUS_RING } from "./focus";

export type Tone = "primary" | "quiet" | "bare" | "danger" | "ghost";

const TONES: Record<Exclude<Tone, "ghost">, string> = {
  primary: "bg-accent text-on-accent border-transparent hover:bg-accent-hover",
  quiet: "border-line bg-panel text-fg hover:bg-raise",
  bare: "border-transparent text-muted hover:bg-raise hover:text-fg",
  danger: "border-live text-live hover:bg-live hover:text-on-accent",
};

const ON = "bg-accent text-on-accent border-accent hover:bg-accent-hover";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tone?: Tone;
  variant?: Tone;
  size?: "sm" | "md";
  square?: boolean;
  on?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ tone, variant, size = "md", square = false, on = false, className, type, ...rest }: ButtonProps) {
  let t = variant ?? tone ?? "primary";
  if (t === "ghost") t = "quiet";
  const sizing =
    size === "sm"
      ? cx("h-8 text-[14px] gap-1.5", square ? "w-8 px-0" : "px-2.5")
      : cx("h-10 gap-2", square ? "w-10 px-0" : "px-4");
  return (
    <button
      type={type ?? "button"}
      className={cx(
        "inline-flex shrink-0 items-center justify-center rounded-[6px] border font-medium whitespace-nowrap transition",
        FOCUS_RING,
        "disabled:cursor-default disabled:border-line disabled:bg-raise disabled:text-muted",
        sizing,
        on ? ON : TONES[t],
        className,
      )}
      {...rest}
    />
  );
}
