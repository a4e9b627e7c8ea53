import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import type { ProposalView } from '../../api/proposals';
import { setLanguage, t } from '../../i18n/i18n';
import { HistoryRow } from './history_row';

afterEach(() => setLanguage('en'));

const closed = (over: Partial<ProposalView>): ProposalView => ({
  id: '0x' + 'cd'.repeat(32),
  vaultId: 'evm:1:0xVault',
  chain: 'evm',
  kind: 'transfer',
  amount: '10',
  symbol: 'ETH',
  recipient: '0x52908400098527886E0F7030069857D2E4169EE7',
  state: 'rejected',
  displayState: 'rejected',
  approvals: 1,
  threshold: 2,
  discardable: false,
  shareable: false,
  createdAt: 0,
  ...over,
});

const statusPill = (html: string) =>
  /data-testid="status-pill"[^>]*><span class="pv-pill ([^"]+)"( title="([^"]*)")?>([^<]*)</.exec(html);

describe('the history status pill', () => {
  it.each([
    ['executed', { state: 'executed', historyStatus: 'executed' }, 'pv-pill-executed', 'executed', undefined],
    ['a Safe proposal whose nonce a cancel used up', { historyStatus: 'cancelled' }, 'pv-pill-rejected', 'Cancelled', undefined],
    ['a Safe proposal overtaken at its nonce', { historyStatus: 'superseded' }, 'pv-pill-rejected', 'no longer valid', 'supersededHint'],
    ['rejected on TRON', { chain: 'tron', historyStatus: 'rejected' }, 'pv-pill-rejected', 'rejected', undefined],
    // A core that leaves the status out still never shows a rejected proposal as executed.
    ['no status, rejected', { historyStatus: undefined }, 'pv-pill-rejected', 'rejected', undefined],
    ['no status, executed', { state: 'executed', historyStatus: undefined }, 'pv-pill-executed', 'executed', undefined],
  ] as const)('%s', (_, over, cls, text, titleKey) => {
    const found = statusPill(renderToStaticMarkup(<HistoryRow proposal={closed(over)} />));
    expect(found?.[1]).toBe(cls);
    expect(found?.[4]).toBe(text);
    expect(found?.[3]).toBe(titleKey ? t(titleKey).replace(/'/g, '&#x27;') : undefined);
  });

  it('uses the words of the current language', () => {
    setLanguage('zhHant');
    expect(statusPill(renderToStaticMarkup(<HistoryRow proposal={closed({ historyStatus: 'cancelled' })} />))?.[4]).toBe('已取消');
  });

  it('offers the explorer only with a link', () => {
    const url = 'https://etherscan.io/tx/0x' + '11'.repeat(32);
    expect(renderToStaticMarkup(<HistoryRow proposal={closed({ state: 'executed', historyStatus: 'executed', explorerUrl: url })} />)).toContain(
      `title="${url}">Explorer</button>`,
    );
    expect(renderToStaticMarkup(<HistoryRow proposal={closed({ state: 'executed' })} />)).not.toContain('Explorer');
  });
});
