// The networks the page offers, mirroring the core's network table (names, order, testnet
// flags). The core has no operation that lists them yet; when it does, this table goes.

export type ChainFamily = 'evm' | 'tron' | 'solana';

export type Network = {
  chain: ChainFamily;
  networkId: string;
  name: string;
  testnet: boolean;
};

export const NETWORKS: readonly Network[] = [
  { chain: 'evm', networkId: '1', name: 'Ethereum', testnet: false },
  { chain: 'evm', networkId: '56', name: 'BNB Chain', testnet: false },
  { chain: 'evm', networkId: '137', name: 'Polygon', testnet: false },
  { chain: 'evm', networkId: '42161', name: 'Arbitrum One', testnet: false },
  { chain: 'evm', networkId: '11155111', name: 'Sepolia (testnet)', testnet: true },
  { chain: 'tron', networkId: 'mainnet', name: 'TRON', testnet: false },
  { chain: 'tron', networkId: 'nile', name: 'TRON Nile (testnet)', testnet: true },
  { chain: 'solana', networkId: 'mainnet-beta', name: 'Solana', testnet: false },
  { chain: 'solana', networkId: 'devnet', name: 'Solana Devnet (testnet)', testnet: true },
];

export const FAMILY_LABEL: Readonly<Record<ChainFamily, string>> = {
  evm: 'Safe',
  tron: 'Native multisig',
  solana: 'Squads',
};

export function isChainFamily(value: unknown): value is ChainFamily {
  return value === 'evm' || value === 'tron' || value === 'solana';
}

export const networkKey = (chain: string, networkId: string) => `${chain}:${networkId}`;

export function findNetwork(chain: string, networkId: string): Network | undefined {
  return NETWORKS.find((n) => n.chain === chain && n.networkId === networkId);
}

// The name without its testnet marker: the TESTNET pill says that, once.
export function plainName(network: Network): string {
  return network.name.replace(/\s*(\(testnet\)|（测试网）|（測試網）)$/, '');
}

// "<network> · <family>"; a network the table does not know (a newer core) shows its key rather
// than nothing.
export function vaultSubtitle(chain: string, networkId: string): string {
  const network = findNetwork(chain, networkId);
  const family = isChainFamily(chain) ? FAMILY_LABEL[chain] : chain;
  return `${network ? plainName(network) : networkKey(chain, networkId)} · ${family}`;
}

export function isTestnet(chain: string, networkId: string): boolean {
  return findNetwork(chain, networkId)?.testnet ?? false;
}

// Mainnets first, then testnets; the table's order (EVM, TRON, Solana) within each group.
export function networkGroups(): { mainnets: Network[]; testnets: Network[] } {
  const order: ChainFamily[] = ['evm', 'tron', 'solana'];
  const sorted = [...NETWORKS].sort((a, b) => order.indexOf(a.chain) - order.indexOf(b.chain));
  return { mainnets: sorted.filter((n) => !n.testnet), testnets: sorted.filter((n) => n.testnet) };
}
