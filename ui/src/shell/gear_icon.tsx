// A plain eight-toothed gear, drawn in the text colour so it follows the scheme and the hover state.
export function GearIcon({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        fillRule="evenodd"
        d="M10.3 2h3.4l.5 2.6a7.9 7.9 0 0 1 1.9.8l2.2-1.5 2.4 2.4-1.5 2.2c.3.6.6 1.2.8 1.9l2.6.5v3.4l-2.6.5a7.9 7.9 0 0 1-.8 1.9l1.5 2.2-2.4 2.4-2.2-1.5a7.9 7.9 0 0 1-1.9.8l-.5 2.6h-3.4l-.5-2.6a7.9 7.9 0 0 1-1.9-.8l-2.2 1.5-2.4-2.4 1.5-2.2a7.9 7.9 0 0 1-.8-1.9L2 13.7v-3.4l2.6-.5c.2-.7.5-1.3.8-1.9L3.9 5.7l2.4-2.4 2.2 1.5c.6-.3 1.2-.6 1.9-.8zM12 8.6a3.4 3.4 0 1 0 0 6.8 3.4 3.4 0 0 0 0-6.8z"
      />
    </svg>
  );
}
