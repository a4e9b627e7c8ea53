import type { ChainFamily } from '../../api/networks';

// A plain round mark per chain family; the network's name always stands beside it.
const MARK: Readonly<Record<ChainFamily, { glyph: string; color: string }>> = {
  evm: { glyph: 'Ξ', color: '#627EEA' },
  tron: { glyph: 'T', color: '#EF0027' },
  solana: { glyph: 'S', color: '#9945FF' },
};

export function ChainIcon({ chain, size = 26 }: { chain: ChainFamily; size?: number }) {
  const { glyph, color } = MARK[chain];
  return (
    <span
      className="pv-token-mark pv-chain-icon"
      style={{ width: size, height: size, fontSize: size * 0.5, background: color }}
      aria-hidden="true"
    >
      {glyph}
    </span>
  );
}
