import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import type { ProposalView } from '../../api/proposals';
import { setLanguage } from '../../i18n/i18n';
import { queueAction, QueueRow } from './queue_row';

afterEach(() => setLanguage('en'));

const safe = (over: Partial<ProposalView>): ProposalView => ({
  id: '0x' + 'ab'.repeat(32),
  vaultId: 'evm:11155111:0xVault',
  chain: 'evm',
  kind: 'transfer',
  amount: '2,500',
  symbol: 'USDC',
  recipient: '0x52908400098527886E0F7030069857D2E4169EE7',
  state: 'pending',
  displayState: 'pending',
  approvals: 1,
  threshold: 2,
  discardable: true,
  shareable: false,
  createdAt: 0,
  ...over,
});

const row = (p: ProposalView) => renderToStaticMarkup(<QueueRow proposal={p} onShare={() => {}} onDiscard={() => {}} />);

// The part of the markup inside the element carrying this test id.
const part = (html: string, testId: string) => {
  const at = html.indexOf(`data-testid="${testId}"`);
  return at < 0 ? undefined : html.slice(at, html.indexOf('</span></span>', at) + 14);
};
const actionButton = (html: string) => /<button[^>]*data-testid="proposal-action"[^>]*>([^<]*)<\/button>/.exec(html);

describe('the queue row action', () => {
  it.each([
    ['executable behind an open nonce', { displayState: 'executable', waitingFor: '5' }, { kind: 'waiting', nonce: '5' }],
    ['executable', { displayState: 'executable' }, { kind: 'execute' }],
    // Still short of approvals: the review is where this signer approves, whatever is ahead.
    ['pending behind an open nonce', { displayState: 'pending', waitingFor: '5' }, { kind: 'review' }],
    ['pending', { displayState: 'pending' }, { kind: 'review' }],
    // The row follows what is shown, not the stored state the core has yet to update.
    ['stored pending, shown executable', { state: 'pending', displayState: 'executable' }, { kind: 'execute' }],
  ] as const)('%s', (_, over, expected) => {
    expect(queueAction(safe(over))).toEqual(expected);
  });
});

describe('a Safe queue with nonces 5, 5 and 6', () => {
  const five = safe({ id: '0x05a', nonce: '5', conflict: true });
  const fiveAgain = safe({ id: '0x05b', nonce: '5', conflict: true, kind: 'cancel', cancelNonce: '5', amount: undefined });
  const six = safe({ id: '0x06', nonce: '6', displayState: 'executable', approvals: 2, waitingFor: '5', discardable: false });

  it('marks both holders of #5 as a conflict, in the warning style with the reason', () => {
    for (const p of [five, fiveAgain]) {
      const pill = part(row(p), 'nonce-pill') ?? '';
      expect(pill).toContain('class="pv-pill pv-pill-warning"');
      expect(pill).toContain('title="Another proposal holds #5; only one of them can execute"');
      expect(pill).toContain('>#5<');
    }
  });

  it('shows #6 plainly, waiting for #5 with its button off and no discard', () => {
    const html = row(six);
    const pill = part(html, 'nonce-pill') ?? '';
    expect(pill).toContain('pv-pill-neutral');
    expect(pill).not.toContain('title=');
    const button = actionButton(html);
    expect(button?.[1]).toBe('Waiting for #5');
    expect(button?.[0]).toContain('disabled');
    expect(html).not.toContain('data-testid="discard-button"');
    expect(html).toContain('2 of 2 approved');
  });

  it('describes a cancel by the nonce it uses up', () => {
    expect(row(fiveAgain)).toContain('Cancel queued transaction #5');
  });
});

describe('a TRON queue row', () => {
  const tron = safe({
    chain: 'tron',
    vaultId: 'tron:nile:TVault',
    recipient: 'TJRabPrwbZy45sbavfcjinPJC18kjpRTv8',
    amount: '1,000,000.25',
    symbol: 'USDT',
    unverified: true,
    shareable: true,
  });

  it('has no nonce, offers Share and the discard, and warns about an unverified token', () => {
    const html = row(tron);
    expect(html).not.toContain('nonce-pill');
    expect(html).toContain('data-testid="share-button"');
    expect(html).toMatch(/data-testid="discard-button"[^>]*title="Discard"[^>]*>×</);
    expect(part(html, 'unverified-pill')).toContain(
      'title="Imported token you don&#x27;t track — its decimals are unconfirmed; verify the amount independently">?<',
    );
    expect(actionButton(html)?.[1]).toBe('Review &amp; approve');
  });

  it('keeps the amount whole and the recipient short with its full text on hover, in Chinese too', () => {
    setLanguage('zh');
    const html = row(tron);
    expect(html).toContain('发送 <span class="pv-proposal-amount pv-num">1,000,000.25</span> <span class="pv-proposal-symbol">USDT</span>');
    expect(html).toContain('title="TJRabPrwbZy45sbavfcjinPJC18kjpRTv8">TJRabPrw…jpRTv8<');
  });
});
