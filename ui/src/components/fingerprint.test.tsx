import { Buffer } from 'node:buffer';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { fingerprint } from './fingerprint';
import { Fingerprint } from './fingerprint_image';

// The picture written out again from its definition, in BigInt arithmetic and with the UTF-16
// units taken from Node's encoder, so a slip in the page's 32-bit tricks cannot hide here.
type Grid = (string | null)[][];
const M32 = 2n ** 32n;

function utf16Units(text: string): bigint[] {
  const bytes = Buffer.from(text, 'utf16le');
  const units: bigint[] = [];
  for (let i = 0; i < bytes.length; i += 2) units.push(BigInt(bytes.readUInt16LE(i)));
  return units;
}

function expectedPicture(text: string): { background: string; grid: Grid } {
  let h1 = 2166136261n;
  let h2 = 16777619n;
  for (const c of utf16Units(text)) {
    h1 = ((h1 ^ c) * 16777619n) % M32;
    h2 = (h2 * 31n + c) % M32;
  }
  const a = h1 % 360n;
  const b = (a + 140n + (h2 % 80n)) % 360n;
  const grid: Grid = Array.from({ length: 5 }, () => Array<string | null>(5).fill(null));
  let s = h1 ^ ((h2 * 2n) % M32);
  for (let y = 0; y < 5; y++) {
    for (let x = 0; x < 3; x++) {
      s = (s * 2654435761n + BigInt(3 * y + x + 1)) % M32;
      if (s % 4n === 0n) continue;
      const color = (s & 4n) === 0n ? `hsl(${a} 55% 45%)` : `hsl(${b} 55% 50%)`;
      grid[y][x] = color;
      if (x < 2) grid[y][4 - x] = color;
    }
  }
  return { background: `hsl(${a} 25% 92%)`, grid };
}

function gridOf(cells: readonly { x: number; y: number; color: string }[]): Grid {
  const grid: Grid = Array.from({ length: 5 }, () => Array<string | null>(5).fill(null));
  for (const { x, y, color } of cells) {
    expect(grid[y][x], `cell ${x},${y} drawn twice`).toBeNull();
    grid[y][x] = color;
  }
  return grid;
}

const EVM = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const ADDRESSES: [string, string][] = [
  ['an EVM checksum address', EVM],
  ['the same EVM address in lower case', EVM.toLowerCase()],
  ['a TRON address', 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t'],
  ['a Solana address', 'So11111111111111111111111111111111111111112'],
  ['an empty text', ''],
  ['a text with a surrogate pair', '金库 🔐 vault'],
];

describe('address fingerprint', () => {
  it.each(ADDRESSES)('draws %s as defined', (_, text) => {
    const want = expectedPicture(text);
    const got = fingerprint(text);
    expect(got.background).toBe(want.background);
    expect(gridOf(got.cells)).toEqual(want.grid);
  });

  it('starts from the published FNV-1a hash of the text', () => {
    // FNV-1a 32-bit test vectors: "" → 0x811c9dc5, "a" → 0xe40c292c, "foobar" → 0xbf9cf968.
    for (const [text, hash] of [['', 0x811c9dc5], ['a', 0xe40c292c], ['foobar', 0xbf9cf968]] as const) {
      expect(fingerprint(text).background, text).toBe(`hsl(${hash % 360} 25% 92%)`);
    }
  });

  it('tells letter case apart, so only the checksum form may be shown', () => {
    expect(fingerprint(EVM.toLowerCase())).not.toEqual(fingerprint(EVM));
  });

  it('renders a 20 × 20 picture with rounded corners, cell for cell', () => {
    const html = renderToStaticMarkup(<Fingerprint text={EVM} />);
    expect(html).toMatch(/^<svg [^>]*width="20" height="20" viewBox="0 0 20 20"/);
    expect(html).toMatch(/<clipPath id="([^"]+)"><rect width="20" height="20" rx="4" ry="4"/);
    const clip = /<clipPath id="([^"]+)"/.exec(html)?.[1];
    expect(html).toContain(`clip-path="url(#${clip})"`);

    const want = expectedPicture(EVM);
    expect(html).toContain(`<rect width="20" height="20" fill="${want.background}"></rect>`);
    const drawn: Grid = Array.from({ length: 5 }, () => Array<string | null>(5).fill(null));
    for (const [, x, y, fill] of html.matchAll(
      /<rect x="(\d+)" y="(\d+)" width="4" height="4" fill="([^"]+)"><\/rect>/g,
    )) {
      drawn[Number(y) / 4][Number(x) / 4] = fill;
    }
    expect(drawn).toEqual(want.grid);
  });
});
