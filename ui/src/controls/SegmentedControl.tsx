import type { ButtonHTMLAttributes, ReactNode } from "react";

import { cx } from "./cx";

export function SegmentedControl({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <div role="group" aria-label={label} className={cx("inline-flex gap-[2px] rounded-md bg-track p-[2px]", className)}>
      {children}
    </div>
  );
}

export interface SegmentButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  chosen?: boolean;
  on?: boolean;
  square?: boolean;
}

export function SegmentButton({ chosen = false, on = false, square = false, className, type, ...rest }: SegmentButtonProps) {
  return (
    <button
      type={type ?? "button"}
      aria-pressed={chosen || on}
      className={cx(
        "inline-flex h-7 items-center justify-center gap-1.5 rounded-[4px] text-[14px] font-medium transition",
        square ? "w-7" : "px-2.5",
        on ? "bg-accent text-on-accent" : chosen ? "bg-panel text-fg shadow-sm" : "text-muted hover:text-fg",
        "disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
      {...rest}
    />
  );
}
