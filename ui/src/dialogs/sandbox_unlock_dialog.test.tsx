import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { SandboxUnlockDialog } from './sandbox_unlock_dialog';

afterEach(() => setLanguage('en'));

describe('the sandbox unlock dialog', () => {
  it('is a modal dialog named by its title and described by the reason', () => {
    const html = renderToStaticMarkup(
      <SandboxUnlockDialog reason={'<b>unlock</b> Pellam Vault'} onAnswer={() => {}} />,
    );
    const dialog = /<div ([^>]*role="dialog"[^>]*)>/.exec(html)?.[1] ?? '';
    expect(dialog).toContain('aria-modal="true"');
    const attr = (name: string) => new RegExp(`${name}="([^"]+)"`).exec(dialog)?.[1];
    expect(html).toContain(
      `<h2 id="${attr('aria-labelledby')}" class="pv-dialog-title">Sandbox: unlock without system authentication</h2>`,
    );
    expect(html).toContain(`id="${attr('aria-describedby')}"`);
    expect(html).toContain('&lt;b&gt;unlock&lt;/b&gt; Pellam Vault');
    const buttons = [...html.matchAll(/<button[^>]*data-answer="(\w+)"[^>]*>([^<]*)<\/button>/g)];
    expect(buttons.map(([, answer, text]) => [answer, text])).toEqual([
      ['fail', 'Fail'],
      ['cancel', 'Cancel'],
      ['success', 'Unlock'],
    ]);
  });
});
