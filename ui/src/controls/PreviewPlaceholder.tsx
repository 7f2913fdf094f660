// Stands for a screen while no preview picture has arrived.
export function PreviewPlaceholder() {
  const bar = "absolute left-[12%] rounded";
  return (
    <div aria-hidden="true" className="relative h-full w-full bg-panel">
      <span className={`${bar} bg-muted/35`} style={{ top: "22%", height: "8%", width: "34%" }} />
      <span className={`${bar} bg-line`} style={{ top: "42%", height: "6%", width: "62%" }} />
      <span className={`${bar} bg-line`} style={{ top: "56%", height: "6%", width: "48%" }} />
      <span className={`${bar} bg-line`} style={{ top: "70%", height: "6%", width: "28%" }} />
    </div>
  );
}
