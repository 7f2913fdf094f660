// The product's logo: a rounded accent square with the mark drawn in the highlight colour.
export function LogoMark({ size = 28, className }: { size?: number; className?: string }) {
  return (
    <svg role="img" aria-label="Vellora" width={size} height={size} viewBox="0 0 160 160" className={className}>
      <rect width="160" height="160" rx="12.77" className="fill-accent" />
      <g fill="none" className="stroke-mark" strokeWidth="4" strokeLinejoin="round" strokeLinecap="round">
        <rect x="34" y="44" width="92" height="62" rx="6" />
        <path d="M62 122h36M80 106v16" />
        <path d="M58 86l18-22 14 14 14-18" />
      </g>
    </svg>
  );
}
