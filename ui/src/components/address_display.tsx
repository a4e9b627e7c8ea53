import { t } from '../i18n/i18n';
import { addressRuns } from './address_format';
import { Fingerprint } from './fingerprint_image';
import { useCopy } from './use_copy';

// What the address is decides the colour of its edges, so a vault address never passes for a
// recipient at a glance.
export type AddressTone = 'recipient' | 'vault' | 'token';

type Props = {
  // Exactly as it is to be compared: an EVM address in its checksum form, since the fingerprint
  // tells letter case apart.
  address: string;
  tone?: AddressTone;
  fingerprint?: boolean;
  className?: string;
};

export function AddressDisplay({ address, tone = 'recipient', fingerprint = true, className }: Props) {
  const copy = useCopy();
  const classes = ['pv-address', `pv-tone-${tone}`, className].filter(Boolean).join(' ');
  return (
    <button
      type="button"
      className={classes}
      title={`${address} — ${t('tapToCopy')}`}
      onClick={() => copy(address)}
    >
      {fingerprint && <Fingerprint text={address} />}
      <span className="pv-address-text">
        {addressRuns(address).map((run, i) => (
          <span key={i} className={run.edge ? 'pv-address-edge' : 'pv-address-middle'}>
            {run.text}
          </span>
        ))}
      </span>
    </button>
  );
}
