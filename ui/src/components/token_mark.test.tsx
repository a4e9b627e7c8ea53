import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { tokenGlyph, TokenMark } from './token_mark';

describe('token mark', () => {
  // Hues worked by hand: h = (h × 31 + code) mod 360 over the upper-cased symbol.
  it.each([
    ['USDT', true, '₮', '#26A17B'],
    ['usdc', true, '$', '#2775CA'],
    ['MYRC', true, 'RM', '#C8102E'],
    ['USDT', false, 'US', 'hsl(230 45% 45%)'],
    ['PELLAM', true, 'PE', 'hsl(233 45% 45%)'],
    ['x', false, 'X', 'hsl(88 45% 45%)'],
  ])('%s (built-in %s) → %s', (symbol, builtin, glyph, color) => {
    expect(tokenGlyph(symbol, builtin)).toEqual({ glyph, color });
  });

  it('sizes the glyph by its length', () => {
    expect(renderToStaticMarkup(<TokenMark symbol="ETH" builtin size={32} />)).toBe(
      '<span class="pv-token-mark" style="width:32px;height:32px;font-size:16px;background:#627EEA" aria-hidden="true">Ξ</span>',
    );
    expect(renderToStaticMarkup(<TokenMark symbol="MYRC" builtin size={50} />)).toContain('font-size:19px');
  });
});
