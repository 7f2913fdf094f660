// A list of fixed 52 px rows that builds only about a screenful of them, so that a room of
// thousands scrolls without thousands of rows.
import { useEffect, useRef, useState, type ReactNode } from "react";

import { ROW, visibleRows } from "./audience";

export function VirtualList<T extends { id: string }>({ items, render }: { items: readonly T[]; render: (item: T) => ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(480);
  const [offset, setOffset] = useState(0);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const [first, last] = visibleRows(items.length, offset, height);
  return (
    <div ref={box} onScroll={(e) => setOffset(e.currentTarget.scrollTop)} className="h-[460px] overflow-y-auto lg:h-auto lg:min-h-0 lg:flex-1">
      <div className="relative" style={{ height: items.length * ROW }}>
        {items.slice(first, last).map((item, i) => (
          <div key={item.id} className="absolute inset-x-0" style={{ top: (first + i) * ROW, height: ROW }}>
            {render(item)}
          </div>
        ))}
      </div>
    </div>
  );
}
