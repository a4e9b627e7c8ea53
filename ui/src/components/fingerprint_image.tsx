import { useId } from 'react';
import {
  fingerprint,
  FINGERPRINT_CELL_UNITS,
  FINGERPRINT_CORNER_UNITS,
  FINGERPRINT_UNITS,
} from './fingerprint';

type Props = { text: string; size?: number; className?: string };

// Inline SVG: the page policy allows no image sources but our own, and a data URL would be one.
export function Fingerprint({ text, size = 20, className }: Props) {
  // React's ids carry characters that url(#…) would need escaped.
  const clipId = `pv-fp${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  const { background, cells } = fingerprint(text);
  const corner = FINGERPRINT_CORNER_UNITS;
  return (
    <svg
      className={className ? `pv-fingerprint ${className}` : 'pv-fingerprint'}
      width={size}
      height={size}
      viewBox={`0 0 ${FINGERPRINT_UNITS} ${FINGERPRINT_UNITS}`}
      shapeRendering="crispEdges"
      aria-hidden="true"
      focusable="false"
    >
      <clipPath id={clipId}>
        <rect width={FINGERPRINT_UNITS} height={FINGERPRINT_UNITS} rx={corner} ry={corner} />
      </clipPath>
      <g clipPath={`url(#${clipId})`}>
        <rect width={FINGERPRINT_UNITS} height={FINGERPRINT_UNITS} fill={background} />
        {cells.map(({ x, y, color }) => (
          <rect
            key={`${x},${y}`}
            x={x * FINGERPRINT_CELL_UNITS}
            y={y * FINGERPRINT_CELL_UNITS}
            width={FINGERPRINT_CELL_UNITS}
            height={FINGERPRINT_CELL_UNITS}
            fill={color}
          />
        ))}
      </g>
    </svg>
  );
}
