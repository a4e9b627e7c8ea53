// The round glyph that stands for a token. Built-in tokens have a fixed colour and sign; anything
// else shows its first two letters on a colour derived from the symbol. A custom token that
// copies a built-in symbol does not get the built-in sign: the mark must not lend it trust.

const BUILTIN: Readonly<Record<string, { glyph: string; color: string }>> = {
  USDT: { glyph: '₮', color: '#26A17B' },
  USDC: { glyph: '$', color: '#2775CA' },
  JPYC: { glyph: '¥', color: '#0A4CBF' },
  MYRC: { glyph: 'RM', color: '#C8102E' },
  ETH: { glyph: 'Ξ', color: '#627EEA' },
  BNB: { glyph: 'B', color: '#F3BA2F' },
  POL: { glyph: 'P', color: '#8247E5' },
  TRX: { glyph: 'T', color: '#EF0027' },
  SOL: { glyph: 'S', color: '#9945FF' },
};

export function tokenGlyph(symbol: string, builtin: boolean): { glyph: string; color: string } {
  const upper = symbol.toUpperCase();
  if (builtin && Object.hasOwn(BUILTIN, upper)) return BUILTIN[upper];
  let hue = 0;
  for (let i = 0; i < upper.length; i++) hue = (hue * 31 + upper.charCodeAt(i)) % 360;
  return { glyph: Array.from(upper).slice(0, 2).join(''), color: `hsl(${hue} 45% 45%)` };
}

type Props = {
  symbol: string;
  // The token's key is a built-in token's key (not merely the same symbol).
  builtin?: boolean;
  size?: number;
};

export function TokenMark({ symbol, builtin = false, size = 24 }: Props) {
  const { glyph, color } = tokenGlyph(symbol, builtin);
  const scale = Array.from(glyph).length >= 2 ? 0.38 : 0.5;
  return (
    <span
      className="pv-token-mark"
      style={{ width: size, height: size, fontSize: size * scale, background: color }}
      aria-hidden="true"
    >
      {glyph}
    </span>
  );
}
