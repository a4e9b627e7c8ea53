import en from './en.json';
import zh from './zh.json';
import zhHant from './zhHant.json';

export type Lang = 'en' | 'zh' | 'zhHant';
export type TextKey = keyof typeof en;
export type TextParams = Readonly<Record<string, string | number | bigint | boolean>>;
export type Dictionaries = Readonly<Record<Lang, Readonly<Record<string, string>>>>;

export const LANGUAGES: readonly Lang[] = ['en', 'zh', 'zhHant'];
export const LANGUAGE_STORAGE_KEY = 'pellamvault.lang.v1';

// Each in its own script, so someone stuck in a language they cannot read still finds theirs.
export const LANGUAGE_NAMES: Readonly<Record<Lang, string>> = {
  en: 'English',
  zh: '简体中文',
  zhHant: '繁體中文',
};

const DICTIONARIES: Dictionaries = { en, zh, zhHant };

const has = (obj: object, key: string): boolean => Object.prototype.hasOwnProperty.call(obj, key);

// Keys are data, never property paths: "toString" or "__proto__" must not reach Object.prototype.
const entry = (table: Readonly<Record<string, string>>, key: string): string | undefined =>
  has(table, key) ? table[key] : undefined;

export function isLanguage(value: unknown): value is Lang {
  return value === 'en' || value === 'zh' || value === 'zhHant';
}

export function isTextKey(key: string): key is TextKey {
  return has(en, key);
}

export function detectLanguage(tag: string | null | undefined): Lang {
  if (typeof tag !== 'string') return 'en';
  const t = tag.toLowerCase();
  const traditional = ['zh-tw', 'zh-hk', 'zh-mo'].some((prefix) => t.startsWith(prefix));
  if (traditional || t.includes('hant')) return 'zhHant';
  return t.startsWith('zh') ? 'zh' : 'en';
}

// `stored` is whatever sits under LANGUAGE_STORAGE_KEY (null when nothing is stored or the storage
// threw); anything but an exact language code is ignored, so a stale or hand-edited value cannot
// lock the page into a language we no longer ship.
export function initialLanguage(stored: unknown, browserTag: string | null | undefined): Lang {
  return isLanguage(stored) ? stored : detectLanguage(browserTag);
}

let current: Lang = 'en';
let changeListener: (() => void) | null = null;

export function currentLanguage(): Lang {
  return current;
}

// Page start: a detected language is deliberately not written back, so the system locale keeps
// deciding until the user picks a language in Settings.
export function startLanguage(stored: unknown, browserTag: string | null | undefined): Lang {
  current = initialLanguage(stored, browserTag);
  return current;
}

export function setLanguage(code: Lang, store?: (code: Lang) => void): void {
  if (!isLanguage(code)) throw new Error(`Unknown language: ${String(code)}`);
  current = code;
  try {
    store?.(code);
  } catch {
    // The choice still applies for this run; only remembering it failed.
  }
  changeListener?.();
}

export function onLanguageChange(listener: (() => void) | null): void {
  changeListener = listener;
}

const PLACEHOLDER = /\{([A-Za-z]+)\}/g;

// One pass over the template: a value that itself contains "{name}" (a vault name, an address-book
// label, a relay's error text) is inserted literally and never substituted again.
export function fillPlaceholders(template: string, params?: TextParams): string {
  if (!params) return template;
  return template.replace(PLACEHOLDER, (whole, name: string) =>
    has(params, name) ? String(params[name]) : whole,
  );
}

export function lookup(
  dictionaries: Dictionaries,
  lang: Lang,
  key: string,
  params?: TextParams,
): string {
  const template = entry(dictionaries[lang], key) ?? entry(dictionaries.en, key) ?? key;
  return fillPlaceholders(template, params);
}

export function textIn(lang: Lang, key: TextKey, params?: TextParams): string {
  return lookup(DICTIONARIES, lang, key, params);
}

export function t(key: TextKey, params?: TextParams): string {
  return lookup(DICTIONARIES, current, key, params);
}

const wordsNumber = new Intl.NumberFormat('en-US', { maximumFractionDigits: 2 });

// Words beside a large transfer amount, a second reading of the digits. Chinese groups by 10^4
// (万/萬) and 10^8 (亿/億); English starts at ten thousand so everyday amounts stay uncluttered.
export function amountInWords(x: number, lang: Lang = current): string | null {
  if (!(x <= Number.MAX_SAFE_INTEGER)) return null; // NaN fails this too
  const words = (divisor: number, unit: string) => `${wordsNumber.format(x / divisor)} ${unit}`;
  if (lang === 'en') {
    if (x >= 1e9) return words(1e9, 'billion');
    if (x >= 1e6) return words(1e6, 'million');
    if (x >= 1e4) return words(1e3, 'thousand');
    return null;
  }
  const [tenThousand, hundredMillion] = lang === 'zh' ? ['万', '亿'] : ['萬', '億'];
  if (x >= 1e8) return words(1e8, hundredMillion);
  if (x >= 1e4) return words(1e4, tenThousand);
  return null;
}
