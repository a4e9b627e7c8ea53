import { useEffect, useState } from 'react';
import { call } from '../api/client';
import { describeError, trace } from '../api/trace';
import {
  currentLanguage,
  onLanguageChange,
  setLanguage,
  startLanguage,
  type Lang,
} from '../i18n/i18n';

// What the document's lang attribute says, so the stylesheet picks the right CJK fonts.
const HTML_LANG: Readonly<Record<Lang, string>> = { en: 'en', zh: 'zh-Hans', zhHant: 'zh-Hant' };

let storedChoice: Promise<unknown> | undefined;

// The stored choice sits outside the encrypted store, so the core answers it while still locked.
function readStoredChoice(): Promise<unknown> {
  storedChoice ??= call<{ stored?: unknown } | null>('settings.language').then(
    (reply) => reply?.stored ?? null,
    (error: unknown) => {
      trace(`settings.language failed: ${describeError(error)}`);
      return null;
    },
  );
  return storedChoice;
}

// The page's language, or null until the stored choice is known: drawing the lock screen first in
// the browser's language and then switching would also send the unlock reason in the wrong one.
// Every later change re-renders from the root.
export function useLanguage(): Lang | null {
  const [lang, setLang] = useState<Lang | null>(null);

  useEffect(() => {
    let live = true;
    onLanguageChange(() => setLang(currentLanguage()));
    void readStoredChoice().then((stored) => {
      if (live) setLang(startLanguage(stored, globalThis.navigator?.language));
    });
    return () => {
      live = false;
      onLanguageChange(null);
    };
  }, []);

  useEffect(() => {
    if (lang) document.documentElement.lang = HTML_LANG[lang];
  }, [lang]);

  return lang;
}

// The settings screen's language choice: applies at once; remembering it is the core's job and
// a failure there only costs the choice at the next start.
export function chooseLanguage(code: Lang): void {
  setLanguage(code, (lang) => {
    call('settings.setLanguage', { lang }).catch((error: unknown) =>
      trace(`settings.setLanguage failed: ${describeError(error)}`),
    );
  });
}
