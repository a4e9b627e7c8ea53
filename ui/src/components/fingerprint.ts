// A small picture drawn from the exact characters of an address, so two people comparing an
// address by eye compare a pattern rather than 40 characters. Every installation must draw the
// same picture for the same text: the arithmetic below is fixed, 32-bit and case-sensitive.

export type FingerprintCell = { readonly x: number; readonly y: number; readonly color: string };

export type FingerprintPicture = {
  readonly background: string;
  readonly cells: readonly FingerprintCell[];
};

// 5 × 5 cells of 4 units: a 20 × 20 unit picture.
export const FINGERPRINT_CELLS = 5;
export const FINGERPRINT_CELL_UNITS = 4;
export const FINGERPRINT_UNITS = FINGERPRINT_CELLS * FINGERPRINT_CELL_UNITS;
export const FINGERPRINT_CORNER_UNITS = 4;

export function fingerprint(text: string): FingerprintPicture {
  // UTF-16 code units, not code points: the pattern is defined on what charCodeAt gives.
  let h1 = 2166136261;
  let h2 = 16777619;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 16777619) >>> 0;
    h2 = (Math.imul(h2, 31) + c) >>> 0;
  }
  const hueA = h1 % 360;
  const hueB = (hueA + 140 + (h2 % 80)) % 360;
  const colorA = `hsl(${hueA} 55% 45%)`;
  const colorB = `hsl(${hueB} 55% 50%)`;

  const cells: FingerprintCell[] = [];
  let s = (h1 ^ (h2 << 1)) >>> 0;
  for (let y = 0; y < FINGERPRINT_CELLS; y++) {
    for (let x = 0; x < 3; x++) {
      s = (Math.imul(s, 2654435761) + 3 * y + x + 1) >>> 0;
      if (s % 4 === 0) continue;
      const color = (s & 4) === 0 ? colorA : colorB;
      cells.push({ x, y, color });
      if (x < 2) cells.push({ x: FINGERPRINT_CELLS - 1 - x, y, color });
    }
  }
  return { background: `hsl(${hueA} 25% 92%)`, cells };
}
