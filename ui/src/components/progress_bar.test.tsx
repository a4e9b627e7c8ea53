import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { ProgressBar, progressPercent } from './progress_bar';

describe('approval progress', () => {
  it.each([
    [0, 2, 0],
    [1, 2, 50],
    [2, 2, 100],
    [3, 2, 100],
    [1, 0, 0],
  ])('%d of %d fills %d %%', (value, max, percent) => {
    expect(progressPercent(value, max)).toBe(percent);
  });

  it('is a progress bar within its bounds that reads the true count', () => {
    const html = renderToStaticMarkup(<ProgressBar value={3} max={2} label="3 of 2 approved" />);
    const bar = /<div ([^>]*role="progressbar"[^>]*)>/.exec(html)?.[1] ?? '';
    expect(bar).toContain('aria-valuemin="0" aria-valuemax="2" aria-valuenow="2" aria-valuetext="3 of 2 approved"');
    const labelId = /aria-labelledby="([^"]+)"/.exec(bar)?.[1];
    expect(html).toContain(`<span id="${labelId}" class="pv-progress-label">3 of 2 approved</span>`);
    expect(html).toContain('style="width:100%"');
    expect(html).toMatch(/^<div class="pv-progress pv-progress-complete">/);
  });
});
