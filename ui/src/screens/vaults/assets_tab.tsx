import { errorText } from '../../api/error_text';
import { Amount } from '../../components/amount';
import { Pill } from '../../components/pill';
import { ShortAddress } from '../../components/short_address';
import { TokenMark } from '../../components/token_mark';
import { t } from '../../i18n/i18n';
import { splitSymbol } from './balance_amount';
import { usdText, type BalancesState } from './use_balances';

export function AssetsTab({ balances }: { balances: BalancesState }) {
  if (balances.status === 'reading') return <p className="pv-list-empty pv-muted" role="status">{t('readingBalances')}</p>;
  if (balances.status === 'failed') return <p className="pv-list-empty pv-danger">{errorText(balances.error)}</p>;
  const { lines } = balances.value;
  if (lines.length === 0) return <p className="pv-list-empty pv-muted">{t('noTrackedTokens')}</p>;
  return (
    <ul className="pv-list" aria-label={t('assets')}>
      {lines.map((line) => {
        const { token } = line;
        const shown = line.amount !== undefined && !line.error ? splitSymbol(line.amount, token.symbol) : undefined;
        return (
          <li key={`${token.chain}:${token.networkId}:${token.address}`} className="pv-list-item" data-testid="balance-row">
            <TokenMark symbol={token.symbol} builtin={!token.custom && !token.unverified} size={26} />
            <span className="pv-list-main">
              <span className="pv-list-title">
                <span className="pv-ellipsis">{token.name}</span>
                {token.custom && <Pill kind="customToken" />}
                {token.unverified && <Pill kind="unverified" />}
              </span>
              <span className="pv-list-sub pv-muted">
                {token.address === 'native' ? t('nativeAsset') : <ShortAddress address={token.address} className="pv-mono" />}
              </span>
            </span>
            <span className="pv-list-end pv-num pv-balance-end" title={line.error}>
              {shown ? <Amount value={shown.value} symbol={shown.symbol} /> : <span className="pv-muted">—</span>}
              {shown && line.fiatUsd !== undefined && (
                <span className="pv-balance-fiat pv-muted" data-testid="balance-usd">
                  {usdText(line.fiatUsd)}
                </span>
              )}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
