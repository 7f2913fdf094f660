import { cx } from "./cx";
import { sparklinePath } from "./sparkline";

export function Sparkline({ values, className }: { values: readonly (number | null)[]; className?: string }) {
  const d = sparklinePath(values);
  if (d === null) return <div aria-hidden="true" className={cx("border-b border-dashed border-line", className)} />;
  return (
    <svg aria-hidden="true" viewBox="0 0 120 32" preserveAspectRatio="none" className={className}>
      <path d={d} fill="none" stroke="currentColor" strokeWidth="1.5" vectorEffect="non-scaling-stroke" />
    </svg>
  );
}
