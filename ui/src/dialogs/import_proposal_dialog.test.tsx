import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { canImport, ImportProposalDialog } from './import_proposal_dialog';
import { ShareDialog } from './share_dialog';

describe('the import proposal dialog', () => {
  it.each([
    ['', false, false],
    [' \n\t ', false, false],
    ['{"pellamvault":1}', false, true],
    ['  x  ', false, true],
    ['{"pellamvault":1}', true, false],
  ])('%j while busy %s: import %s', (text, busy, enabled) => {
    expect(canImport(text, busy)).toBe(enabled);
  });

  it('opens empty with the import off, the file picker limited to JSON', () => {
    const html = renderToStaticMarkup(<ImportProposalDialog vaultId="tron:nile:T1" onClose={() => {}} onImported={() => {}} />);
    expect(html).toMatch(/<button type="submit"[^>]*disabled=""[^>]*>Verify &amp; import<\/button>/);
    expect(html).toContain('placeholder="{&quot;pellamvault&quot;:1,…}"');
    expect(html).toMatch(/<input type="file" accept=".json,application\/json"/);
    expect(html).toContain('>Open file…</button>');
  });
});

describe('the share dialog', () => {
  it('shows the counts it was opened with and a read-only 8-row document, copy off until it is read', () => {
    const proposal = {
      id: 'ff'.repeat(32),
      vaultId: 'tron:nile:T1',
      chain: 'tron',
      kind: 'transfer',
      amount: '5',
      symbol: 'TRX',
      recipient: 'T2',
      state: 'pending',
      displayState: 'pending',
      approvals: 1,
      threshold: 3,
      discardable: true,
      shareable: true,
      createdAt: 0,
    } as const;
    const html = renderToStaticMarkup(<ShareDialog proposal={proposal} onClose={() => {}} />);
    expect(html).toContain('1 of 3 signatures collected.');
    expect(html).toMatch(/<textarea[^>]*rows="8"[^>]*readOnly=""/);
    expect(html).toMatch(/<button type="button" class="pv-button" disabled="">Copy JSON<\/button>/);
  });
});
