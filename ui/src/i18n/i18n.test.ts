import { afterEach, describe, expect, it, vi } from 'vitest';
import en from './en.json';
import zh from './zh.json';
import zhHant from './zhHant.json';
import {
  amountInWords,
  currentLanguage,
  detectLanguage,
  fillPlaceholders,
  initialLanguage,
  lookup,
  onLanguageChange,
  setLanguage,
  startLanguage,
  t,
  textIn,
  type Dictionaries,
  type Lang,
  type TextKey,
} from './i18n';

// The dictionary's contract: every key, in dictionary order.
const KEYS = [
  'settings', 'language', 'languageHint', 'version', 'checkUpdate', 'checkingUpdate', 'upToDate',
  'updateAvailable', 'updateInstall', 'updateInstalling', 'updateLater', 'updateFailed',
  'rpcSection', 'rpcHint', 'rpcInvalid', 'rpcWrongChain', 'apiKeyLabel', 'apiKeyHint', 'saved',
  'testRpc', 'testnetBadge', 'testingRpc', 'save', 'defaultsLabel', 'tokenSection',
  'tokenSectionHint', 'defaultToken', 'generalTab', 'devicesTab', 'scan', 'refresh', 'connect',
  'disconnect', 'inUse', 'paired', 'newFound', 'pairConnect', 'pairingHint', 'forget',
  'connectionLost', 'openChainApp', 'appNotInstalled', 'deviceLockedErr', 'storageUnreadable',
  'insufficientGas', 'wakeDeviceErr', 'exchangeTimeout', 'usbNotOnAndroid', 'eip712ContextStuck',
  'accountIsAlreadyVault', 'blindSigningRequired', 'multipleLedgers', 'tronSignByHash',
  'tronPermissionReview', 'tronCustomContract', 'signSessionLost', 'alreadyApproved',
  'notAVaultSigner', 'deviceChangedMidSign', 'unknownAccount', 'simulationFailed',
  'signerAlreadyAdded', 'deployedButUnread', 'enableSigningModes', 'verifyOnDevice',
  'approvingDetails', 'appSideFields', 'approveDeviceNote', 'bleRestored', 'selfSendErr',
  'tokenContractErr', 'relayUrl', 'relayUrlHint', 'relayTestOk', 'relayTestWrong', 'relayTestFail',
  'availableBalance', 'userRejected', 'devicesHint', 'tokensTab', 'lockedTitle', 'lockedIdle',
  'unlock', 'unlockReason', 'unlockFailed', 'autoLock', 'autoLockHint', 'rpcCrossChecked',
  'decimalsConfirmHint', 'decimalsConfirmPlaceholder', 'addEndpoint', 'removeEndpoint',
  'useDefaults', 'apiKeyForDefaults', 'rpcSingleSource', 'amountEcho', 'amountEchoHint',
  'minutesN', 'vaults', 'vaultCount', 'emptyVaults', 'receive', 'receiveHint', 'rename',
  'removeVault', 'removeVaultHint', 'confirmRemoveVault', 'confirmForget', 'confirmRemoveToken',
  'confirmDiscard', 'discard', 'tapToCopy', 'copyAddress', 'multisigAddressHint',
  'notSquadsMultisig', 'edit', 'import', 'createVault', 'pendingN', 'signersOf', 'thresholdOf',
  'ledgerConnected', 'selectDevice', 'scanningDevices', 'noDevicesFound', 'connectLedger',
  'connectLedgerBt', 'connecting', 'preparingLedger', 'preparingLedgerHint', 'bt', 'btTitle',
  'newTransfer', 'queue', 'assets', 'history', 'signers', 'syncHint', 'syncNow', 'syncing',
  'tronOffchainHint', 'importProposal', 'noPending', 'readingBalances', 'noTrackedTokens',
  'nativeAsset', 'customToken', 'unverified', 'remove', 'addTokenHint', 'addToken', 'historyEmpty',
  'explorer', 'executed', 'rejected', 'superseded', 'duplicateProposal', 'supersededHint',
  'waitingFor', 'nonceConflict', 'cancelProposal', 'cancelProposalOp', 'cancelProposalHint',
  'cancelled', 'signerChangeQueued', 'openProposalsBeforeSignerChange', 'competingSignerChange',
  'proposalQueueUnavailable', 'queueGap', 'changeSigners', 'signerChangeHint', 'proposeChange',
  'vaultRefreshFailed', 'signerRole', 'signerFallback', 'sendAmount', 'toAddr', 'approvedOf',
  'execute', 'reviewApprove', 'share', 'reviewTransaction', 'vault', 'recipient', 'tokenContract',
  'tokenStatus', 'customTokenVerify', 'unverifiedTokenWarn', 'changeSignersThreshold', 'addSigner',
  'removeSigner', 'newThreshold', 'preflight', 'simPassed', 'simFailed', 'balanceAfter',
  'approvalsOf', 'noneYet', 'txId', 'safeTxHash', 'largeTransfer', 'approveExplain', 'simulating',
  'waitingLedger', 'broadcasting', 'confirmingOnChain', 'executionUnconfirmed',
  'executionReverted', 'approvedTx', 'rejectProposal', 'rejectedTx', 'alreadyVoted',
  'proposalNotOpen', 'cancel', 'close', 'approveOnLedger', 'executeOnLedger', 'stepOf',
  'missingToken', 'addressBook', 'recipientAddress', 'fingerprintHint', 'saveToBook',
  'saveToBookPlaceholder', 'knownAddress', 'firstTransferWarn', 'amountLabel', 'invalidAmount',
  'amountTooLarge', 'amountZero', 'fromVault', 'requiredApprovals', 'back', 'continue',
  'createProposal', 'creatingProposal', 'importVault', 'network', 'mainnets', 'testnets',
  'multisigAddress', 'lookUp', 'readingChain', 'alreadyImported', 'address', 'threshold', 'name',
  'namePlaceholder', 'tronCreateWarn', 'signersCount', 'signerAddress', 'add', 'fromLedger',
  'confirmAddressLedger', 'confirmDeployLedger', 'preparingDeploy', 'contractDataHint',
  'execDeviceHint', 'deploying', 'deployWithLedger', 'proposeSignerChange', 'operation', 'opAdd',
  'opRemove', 'opThreshold', 'newSignerAddress', 'signerToRemove', 'newThresholdCurrently',
  'tronOwnerWarn', 'shareWithCosigners', 'sharedProgress', 'copyJson', 'copied', 'done',
  'importProposalIntro', 'openFile', 'verifyImport', 'contractAddress', 'mintAddress', 'onNetwork',
  'alreadyTracked', 'symbol', 'decimals', 'tokenIdentityWarn', 'tokenUnverifiedWarn',
  'sandboxBanner', 'sandboxUnlockTitle', 'sandboxUnlockFail', 'copyFailed', 'thresholdChoice',
];

// The only keys that take parameters, with their placeholder names.
const PLACEHOLDERS: Record<string, string[]> = {
  updateAvailable: ['v'],
  updateFailed: ['e'],
  defaultsLabel: ['urls'],
  openChainApp: ['app'],
  appNotInstalled: ['app'],
  storageUnreadable: ['err'],
  accountIsAlreadyVault: ['name'],
  alreadyApproved: ['address'],
  notAVaultSigner: ['address', 'vault'],
  deviceChangedMidSign: ['expected', 'actual'],
  deployedButUnread: ['address'],
  enableSigningModes: ['app'],
  relayTestOk: ['ms'],
  availableBalance: ['amount', 'symbol'],
  rpcCrossChecked: ['n'],
  minutesN: ['n'],
  vaultCount: ['n'],
  confirmRemoveVault: ['name'],
  confirmForget: ['name'],
  confirmRemoveToken: ['symbol'],
  pendingN: ['n'],
  signersOf: ['t', 'n'],
  thresholdOf: ['t', 'n'],
  preparingLedgerHint: ['app'],
  waitingFor: ['n'],
  nonceConflict: ['n'],
  cancelProposalOp: ['n'],
  cancelProposalHint: ['n', 't'],
  vaultRefreshFailed: ['e'],
  sendAmount: ['amount', 'symbol'],
  approvedOf: ['n', 't'],
  simFailed: ['e'],
  approvalsOf: ['n', 't'],
  largeTransfer: ['amount'],
  executionReverted: ['tx'],
  approvedTx: ['tx'],
  rejectedTx: ['tx'],
  stepOf: ['n'],
  knownAddress: ['label'],
  amountLabel: ['symbol'],
  tronCreateWarn: ['t', 'n'],
  signersCount: ['n'],
  newThresholdCurrently: ['t', 'n'],
  sharedProgress: ['n', 't'],
  onNetwork: ['label', 'network'],
  thresholdChoice: ['k', 'n'],
};

const TABLES: Record<Lang, Record<string, string>> = { en, zh, zhHant };
const placeholdersOf = (text: string) =>
  [...new Set([...text.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1]))].sort();

// Language and listener are page-wide; every test starts from English with no listener.
afterEach(() => {
  onLanguageChange(null);
  setLanguage('en');
});

describe('dictionaries', () => {
  it.each(Object.keys(TABLES) as Lang[])('%s has every key, in dictionary order', (lang) => {
    expect(KEYS).toHaveLength(290);
    expect(Object.keys(TABLES[lang])).toEqual(KEYS);
  });

  it.each(Object.keys(TABLES) as Lang[])('%s texts carry the agreed placeholders', (lang) => {
    for (const key of KEYS) {
      const text = TABLES[lang][key] ?? '';
      expect(text.trim(), key).not.toBe('');
      expect(placeholdersOf(text), key).toEqual([...(PLACEHOLDERS[key] ?? [])].sort());
    }
  });

  it('keeps the fixed translations exactly', () => {
    const rows: [TextKey, string, string, string][] = [
      ['unlockReason', 'unlock Pellam Vault', '解锁 Pellam Vault', '解鎖 Pellam Vault'],
      ['signersOf', '{t} of {n} signers', '{t} / {n} 签名人', '{t} / {n} 簽名人'],
      ['onNetwork', '{label} on {network}', '{network} 上的{label}', '{network} 上的{label}'],
      ['stepOf', 'Step {n} of 4', '第 {n} 步，共 4 步', '第 {n} 步，共 4 步'],
    ];
    for (const [key, e, s, h] of rows) {
      expect([en[key], zh[key], zhHant[key]], key).toEqual([e, s, h]);
    }
    expect(en.minutesN).toBe('{n} min');
    expect(en.sandboxBanner).toBe('Sandbox — test networks, simulated Ledgers, no real funds');
    expect(en.sandboxUnlockTitle).toBe('Sandbox: unlock without system authentication');
  });
});

describe('language choice', () => {
  it.each([
    ['zh-HK', 'zhHant'],
    ['zh-TW', 'zhHant'],
    ['zh-MO', 'zhHant'],
    ['zh-Hant', 'zhHant'],
    ['zh-Hant-CN', 'zhHant'],
    ['ZH-tw', 'zhHant'],
    ['zh-CN', 'zh'],
    ['zh-Hans-HK', 'zh'],
    ['zh-SG', 'zh'],
    ['zh', 'zh'],
    ['en-GB', 'en'],
    ['fr-FR', 'en'],
    ['', 'en'],
    [undefined, 'en'],
    [null, 'en'],
  ] as const)('detects %s as %s', (tag, lang) => {
    expect(detectLanguage(tag)).toBe(lang);
  });

  it('prefers an exact stored code and ignores anything else', () => {
    expect(initialLanguage('zh', 'en-US')).toBe('zh');
    expect(initialLanguage('en', 'zh-TW')).toBe('en');
    expect(initialLanguage('fr', 'zh-HK')).toBe('zhHant');
    expect(initialLanguage('ZH', 'en-GB')).toBe('en');
    expect(initialLanguage(null, 'zh-CN')).toBe('zh');
  });

  it('starts in the detected language without storing it', () => {
    const store = vi.fn();
    onLanguageChange(store);
    expect(startLanguage(null, 'zh-HK')).toBe('zhHant');
    expect(currentLanguage()).toBe('zhHant');
    expect(store).not.toHaveBeenCalled();
  });
});

describe('switching language', () => {
  it('stores the choice, then re-renders in the new language', () => {
    const events: string[] = [];
    onLanguageChange(() => events.push(`render:${t('settings')}`));
    setLanguage('zhHant', (code) => events.push(`store:${code}`));
    expect(events).toEqual(['store:zhHant', 'render:設定']);
  });

  it('still switches and re-renders when storing fails', () => {
    const render = vi.fn();
    onLanguageChange(render);
    setLanguage('zh', () => {
      throw new Error('quota exceeded');
    });
    expect(currentLanguage()).toBe('zh');
    expect(render).toHaveBeenCalledTimes(1);
  });

  it('calls only the latest listener', () => {
    const first = vi.fn();
    const second = vi.fn();
    onLanguageChange(first);
    onLanguageChange(second);
    setLanguage('zh');
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('refuses a code that is not a language', () => {
    expect(() => setLanguage('fr' as Lang)).toThrow('Unknown language: fr');
    expect(currentLanguage()).toBe('en');
  });
});

describe('text lookup', () => {
  const fixture: Dictionaries = {
    en: { greet: 'Hello {name}', onlyEnglish: 'English only' },
    zh: { greet: '你好 {name}' },
    zhHant: {},
  };

  it('falls back from the language to English to the key itself', () => {
    expect(lookup(fixture, 'zh', 'greet', { name: 'A' })).toBe('你好 A');
    expect(lookup(fixture, 'zh', 'onlyEnglish')).toBe('English only');
    expect(lookup(fixture, 'zhHant', 'greet', { name: 'B' })).toBe('Hello B');
    expect(lookup(fixture, 'zh', 'noSuchKey')).toBe('noSuchKey');
    expect(lookup(fixture, 'zh', 'toString')).toBe('toString');
    expect(lookup(fixture, 'en', '__proto__')).toBe('__proto__');
  });

  it('fills placeholders from the parameters', () => {
    expect(textIn('en', 'minutesN', { n: 5 })).toBe('5 min');
    expect(textIn('zh', 'signersOf', { t: 2, n: 3 })).toBe('2 / 3 签名人');
    expect(textIn('zhHant', 'onNetwork', { label: '合約地址', network: 'TRON' })).toBe(
      'TRON 上的合約地址',
    );
    expect(textIn('en', 'cancelProposalHint', { n: 7, t: 2 })).toMatch(
      /^Uses up #7 with .* It needs 2 approvals/,
    );
  });

  it.each([
    ['every occurrence', '{n} and {n}', { n: 4 }, '4 and 4'],
    ['missing parameter stays', '{a} {b}', { a: 'x' }, 'x {b}'],
    ['extra parameter ignored', 'plain', { a: 'x' }, 'plain'],
    ['replacement patterns are literal', '{v}', { v: "$& $' $1" }, "$& $' $1"],
    ['values are not filled again', '{name}/{vault}', { name: '{vault}', vault: 'V' }, '{vault}/V'],
    ['bigint and boolean', '{a} {b}', { a: 10n ** 20n, b: false }, `1${'0'.repeat(20)} false`],
  ] as const)('%s', (_, template, params, expected) => {
    expect(fillPlaceholders(template, params)).toBe(expected);
  });

  it('uses the current language', () => {
    setLanguage('zhHant');
    expect(t('stepOf', { n: 2 })).toBe('第 2 步，共 4 步');
    setLanguage('en');
    expect(t('stepOf', { n: 2 })).toBe('Step 2 of 4');
  });
});

describe('amount in words', () => {
  it.each([
    [9_999, null, null, null],
    [10_000, '10 thousand', '1 万', '1 萬'],
    [1_500_000, '1.5 million', '150 万', '150 萬'],
    [100_000_000, '100 million', '1 亿', '1 億'],
    [123_456_789, '123.46 million', '1.23 亿', '1.23 億'],
    [2.5e9, '2.5 billion', '25 亿', '25 億'],
    [1_234_567_890_123, '1,234.57 billion', '12,345.68 亿', '12,345.68 億'],
    [Number.MAX_SAFE_INTEGER, '9,007,199.25 billion', '90,071,992.55 亿', '90,071,992.55 億'],
    [Number.MAX_SAFE_INTEGER + 1, null, null, null],
    [Infinity, null, null, null],
    [NaN, null, null, null],
  ])('%d', (x, english, simplified, traditional) => {
    expect(amountInWords(x, 'en')).toBe(english);
    expect(amountInWords(x, 'zh')).toBe(simplified);
    expect(amountInWords(x, 'zhHant')).toBe(traditional);
  });
});
