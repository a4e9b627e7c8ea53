import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Amount } from './amount';

describe('amount', () => {
  it('puts the symbol after the number and sets the large form apart', () => {
    expect(renderToStaticMarkup(<Amount value="1,234.5" symbol="USDT" />)).toBe(
      '<span class="pv-amount"><span class="pv-amount-number">1,234.5</span> <span class="pv-amount-symbol">USDT</span></span>',
    );
    const large = renderToStaticMarkup(<Amount value="1,000,000.000001" symbol="USDC" large />);
    expect(large).toContain(
      '<span class="pv-amount-integer">1,000,000</span><span class="pv-amount-fraction">.000001</span></span> <span class="pv-amount-symbol">USDC</span>',
    );
    expect(renderToStaticMarkup(<Amount value="25" large />)).toBe(
      '<span class="pv-amount pv-amount-large"><span class="pv-amount-number"><span class="pv-amount-integer">25</span></span></span>',
    );
  });
});
