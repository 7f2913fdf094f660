import type { InputHTMLAttributes, ReactNode, Ref } from "react";

import { cx } from "./cx";

export function TextField({ className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { ref?: Ref<HTMLInputElement> }) {
  return (
    <input
      className={cx(
        "w-full rounded-md border border-line bg-ink px-3 py-2.5 placeholder:text-muted",
        "focus:border-accent focus:ring-1 focus:ring-accent focus:outline-none",
        className,
      )}
      {...rest}
    />
  );
}

export function FieldLabel({ children, htmlFor, className }: { children: ReactNode; htmlFor?: string; className?: string }) {
  return (
    <label htmlFor={htmlFor} className={cx("block text-[12px] font-semibold text-muted", className)}>
      {children}
    </label>
  );
}
