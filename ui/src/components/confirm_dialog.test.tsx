import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { confirmation, ConfirmDialog } from './confirm_dialog';
import { dialogKeyOutcome, isOutsideClick, topDialog } from './dialog_keys';

afterEach(() => setLanguage('en'));

describe('the confirmation dialog', () => {
  it('is a modal dialog named by its message, Cancel primary and the confirm button in danger', () => {
    setLanguage('zhHant');
    const html = renderToStaticMarkup(
      <ConfirmDialog message="Remove Treasury from this app?" confirmLabel="移除金庫" onConfirm={() => {}} onClose={() => {}} />,
    );
    expect(html).toMatch(/^<div class="pv-dialog-backdrop">/);
    const dialog = /<div ([^>]*role="dialog"[^>]*)>/.exec(html)?.[1] ?? '';
    expect(dialog).toContain('aria-modal="true"');
    const labelledBy = /aria-labelledby="([^"]+)"/.exec(dialog)?.[1];
    expect(html).toContain(`<h2 id="${labelledBy}" class="pv-dialog-title">Remove Treasury from this app?</h2>`);
    const buttons = [...html.matchAll(/<button type="button" class="([^"]+)">([^<]*)<\/button>/g)];
    expect(buttons.map(([, cls, text]) => [cls, text])).toEqual([
      ['pv-button pv-button-danger', '移除金庫'],
      ['pv-button pv-button-primary', '取消'],
    ]);
  });

  // Escape and a click outside both dismiss; the confirm button confirms.
  it.each([
    ['confirm', ['close', 'action']],
    ['dismiss', ['close']],
    ['confirm confirm', ['close', 'action']],
    ['confirm dismiss', ['close', 'action']],
    ['dismiss confirm', ['close']],
    ['dismiss dismiss', ['close']],
  ])('%s: answers once, closing before the action runs', (presses, calls) => {
    const seen: string[] = [];
    const answer = confirmation(
      () => seen.push('action'),
      () => seen.push('close'),
    );
    for (const press of presses.split(' ')) answer[press as 'confirm' | 'dismiss']();
    expect(seen).toEqual(calls);
  });

  it('closes even when the action throws', () => {
    const seen: string[] = [];
    const answer = confirmation(
      () => {
        throw new Error('core refused');
      },
      () => seen.push('close'),
    );
    expect(() => answer.confirm()).toThrow('core refused');
    expect(seen).toEqual(['close']);
  });
});

describe('dialog keys and clicks', () => {
  const [first, middle, last] = ['first', 'middle', 'last'];
  const controls = [first, middle, last];

  it.each([
    ['Escape', false, middle, true, { escape: true }],
    ['Escape', false, null, false, { escape: true }],
    ['Tab', false, last, true, { focus: first }],
    ['Tab', true, first, true, { focus: last }],
    ['Tab', false, middle, true, null],
    ['Tab', true, middle, true, null],
    ['Tab', false, 'outside', false, { focus: first }],
    ['Tab', true, 'outside', false, { focus: last }],
    ['Enter', false, middle, true, null],
  ] as const)('%s (shift %s) from %s', (key, shift, active, inside, outcome) => {
    expect(dialogKeyOutcome(key, shift, controls, active, inside)).toEqual(outcome);
  });

  it('leaves Tab alone in a dialog without controls', () => {
    expect(dialogKeyOutcome('Tab', false, [], null, false)).toBeNull();
  });

  it.each([
    ['pressed and released beside the dialog', 'backdrop', 'backdrop', true],
    ['a selection dragged out of the dialog', 'dialog', 'backdrop', false],
    ['pressed beside, released inside', 'backdrop', 'dialog', false],
    ['no press seen', null, 'backdrop', false],
  ] as const)('outside click: %s', (_, pressed, clicked, closes) => {
    expect(isOutsideClick(pressed, clicked, 'backdrop')).toBe(closes);
  });

  it('gives the keys to the newest dialog that is not under the lock screen', () => {
    const usable = (d: string) => !d.startsWith('inert');
    expect(topDialog(['review', 'confirm'], usable)).toBe('confirm');
    expect(topDialog(['sandbox', 'inert-confirm'], usable)).toBe('sandbox');
    expect(topDialog([], usable)).toBeUndefined();
  });
});
