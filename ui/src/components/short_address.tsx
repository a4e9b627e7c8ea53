import { shortAddress } from './address_format';

type Props = { address: string; className?: string };

// The list form; the full text stays one hover away.
export function ShortAddress({ address, className }: Props) {
  return (
    <span className={className ? `pv-short-address ${className}` : 'pv-short-address'} title={address}>
      {shortAddress(address)}
    </span>
  );
}
