import { useEffect, useState } from 'react';
import { describeError, trace } from '../../api/trace';
import { balancesOf, type BalanceLine } from '../../api/vaults';
import { errorText } from '../../api/error_text';
import { Amount } from '../../components/amount';
import { ShortAddress } from '../../components/short_address';
import { TokenMark } from '../../components/token_mark';
import { t } from '../../i18n/i18n';
import { splitSymbol } from './balance_amount';

type Balances = { status: 'reading' } | { status: 'known'; lines: BalanceLine[] } | { status: 'failed'; error: unknown };

// Read afresh each time the tab is shown; a read still running when the tab goes is dropped.
export function AssetsTab({ vaultId }: { vaultId: string }) {
  const [balances, setBalances] = useState<Balances>({ status: 'reading' });
  useEffect(() => {
    let live = true;
    balancesOf(vaultId).then(
      (lines) => {
        for (const l of lines) if (l.error) trace(`balance read failed ${l.token.symbol} @ ${l.token.networkId}: ${l.error}`);
        if (live) setBalances({ status: 'known', lines });
      },
      (error: unknown) => {
        trace(`vaults.balances failed ${vaultId}: ${describeError(error)}`);
        if (live) setBalances({ status: 'failed', error });
      },
    );
    return () => {
      live = false;
    };
  }, [vaultId]);

  if (balances.status === 'reading') return <p className="pv-list-empty pv-muted" role="status">{t('readingBalances')}</p>;
  if (balances.status === 'failed') return <p className="pv-list-empty pv-danger">{errorText(balances.error)}</p>;
  if (balances.lines.length === 0) return <p className="pv-list-empty pv-muted">{t('noTrackedTokens')}</p>;
  return (
    <ul className="pv-list" aria-label={t('assets')}>
      {balances.lines.map((line) => {
        const { token } = line;
        const shown = line.amount !== undefined && !line.error ? splitSymbol(line.amount, token.symbol) : undefined;
        return (
          <li key={`${token.chain}:${token.networkId}:${token.address}`} className="pv-list-item" data-testid="balance-row">
            <TokenMark symbol={token.symbol} builtin size={26} />
            <span className="pv-list-main">
              <span className="pv-list-title pv-ellipsis">{token.name}</span>
              <span className="pv-list-sub pv-muted">
                {token.address === 'native' ? t('nativeAsset') : <ShortAddress address={token.address} className="pv-mono" />}
              </span>
            </span>
            <span className="pv-list-end pv-num" title={line.error}>
              {shown ? <Amount value={shown.value} symbol={shown.symbol} /> : <span className="pv-muted">—</span>}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
