// Proposal exchange documents for a Safe, made the way a cosigner's installation makes them,
// with ethers computing the Safe's EIP-712 transaction hash and the signature on its own.
import { HDNodeWallet, TypedDataEncoder, getAddress } from 'ethers';

const SAFE_TX = {
  SafeTx: [
    { name: 'to', type: 'address' },
    { name: 'value', type: 'uint256' },
    { name: 'data', type: 'bytes' },
    { name: 'operation', type: 'uint8' },
    { name: 'safeTxGas', type: 'uint256' },
    { name: 'baseGas', type: 'uint256' },
    { name: 'gasPrice', type: 'uint256' },
    { name: 'gasToken', type: 'address' },
    { name: 'refundReceiver', type: 'address' },
    { name: 'nonce', type: 'uint256' },
  ],
};
const ZERO = '0x0000000000000000000000000000000000000000';
const CHAIN_ID = 11155111n;

export const SEPOLIA_ETH = {
  chain: 'evm',
  networkId: String(CHAIN_ID),
  address: 'native',
  name: 'Sepolia Ether',
  symbol: 'ETH',
  decimals: 18,
};

// The sandbox's simulated Ledgers A, B and C use these public test phrases; their first Ethereum
// accounts own the sandbox's Safes.
const PHRASES = [
  'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about',
  'legal winner thank year wave sausage worth useful legal winner thank yellow',
  'letter advice cage absurd amount doctor acoustic avoid letter advice cage above',
];
export const sandboxSigners = PHRASES.map((p) => HDNodeWallet.fromPhrase(p, undefined, "m/44'/60'/0'/0/0"));

// A transfer of `wei` Sepolia ETH from the vault's Safe to `recipient` at `nonce`, approved by
// Ledger A. `vault` is the record the app keeps (its id and address as stored).
export function safeEthTransferDocument({ vault, recipient, wei, nonce, createdAt = Date.now() }) {
  const to = getAddress(recipient);
  const value = BigInt(wei);
  const tx = { to, value, data: '0x', operation: 0, safeTxGas: 0, baseGas: 0, gasPrice: 0,
    gasToken: ZERO, refundReceiver: ZERO, nonce: BigInt(nonce) };
  const safeTxHash = TypedDataEncoder.hash({ chainId: CHAIN_ID, verifyingContract: vault.address }, SAFE_TX, tx);
  const signer = sandboxSigners[0];
  const proposal = {
    id: safeTxHash,
    vaultId: vault.id,
    action: { kind: 'transfer', amount: { token: SEPOLIA_ETH, raw: { __bigint: value.toString() } }, recipient: to },
    state: 'pending',
    approvals: [{ signer: signer.address, at: createdAt, signature: signer.signingKey.sign(safeTxHash).serialized }],
    createdBy: '',
    createdAt,
    backendRef: JSON.stringify({ safeTxHash, to, value: value.toString(), data: '0x', nonce: String(nonce) }),
  };
  return { id: safeTxHash, text: JSON.stringify({ pellamvault: 1, proposal }) };
}
