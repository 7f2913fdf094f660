import { cx } from "./cx";
import { LEVELS, type Level } from "./link";

export function SignalBars({ level, className }: { level: Level; className?: string }) {
  const lit = LEVELS[level].bar;
  return (
    <span aria-hidden="true" className={cx("inline-flex items-end gap-[2px]", className)}>
      {[1, 2, 3, 4].map((i) => (
        <span
          key={i}
          className={cx("w-[3px] rounded-[1px] transition-colors duration-500", lit && i <= level ? lit : "bg-line")}
          style={{ height: i * 3 }}
        />
      ))}
    </span>
  );
}
