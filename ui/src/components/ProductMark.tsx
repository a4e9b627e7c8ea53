type Props = { size?: number; className?: string };

// A safe door on a shield. Solid shapes and thick strokes so it still reads at 24 px in a
// sidebar; public/favicon.svg is the same drawing for browser tabs.
export function ProductMark({ size = 64, className }: Props) {
  const ink = 'var(--pv-mark, #1f3f7a)';
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 64 64"
      aria-hidden="true"
      focusable="false"
    >
      <path d="M32 3.5 54 11v18.5c0 14.2-9 24.9-22 31-13-6.1-22-16.8-22-31V11z" fill={ink} />
      <rect x="17" y="13" width="30" height="32" rx="5" fill="#fff" />
      <circle cx="34" cy="29" r="7" fill="none" stroke={ink} strokeWidth="3.5" />
      <circle cx="34" cy="29" r="1.8" fill={ink} />
      <path d="M23 21v3.5M23 33.5v3.5" stroke={ink} strokeWidth="3.5" strokeLinecap="round" />
    </svg>
  );
}
