import type { ReactNode } from 'react';
import { t, type TextKey } from '../i18n/i18n';

// Each kind has one meaning and one look everywhere; a screen picks the meaning, never a colour.
export type PillKind =
  | 'pending' // open, waiting for approvals
  | 'executable' // open, enough approvals to execute
  | 'executed'
  | 'rejected' // also "Cancelled" and "no longer valid": closed without executing
  | 'testnet'
  | 'customToken'
  | 'unverified'
  | 'inUse' // the device in use
  | 'paired'
  | 'new' // a device found by the last scan
  | 'warning' // needs a look, e.g. a nonce held twice
  | 'neutral'; // plain facts: a nonce, a role, a family

const CLASS: Readonly<Record<PillKind, string>> = {
  pending: 'pv-pill-pending',
  executable: 'pv-pill-executable',
  executed: 'pv-pill-executed',
  rejected: 'pv-pill-rejected',
  testnet: 'pv-pill-testnet',
  customToken: 'pv-pill-custom-token',
  unverified: 'pv-pill-unverified',
  inUse: 'pv-pill-in-use',
  paired: 'pv-pill-paired',
  new: 'pv-pill-new',
  warning: 'pv-pill-warning',
  neutral: 'pv-pill-neutral',
};

// The kinds whose text is always the same word.
const TEXT: Readonly<Partial<Record<PillKind, TextKey>>> = {
  executed: 'executed',
  rejected: 'rejected',
  testnet: 'testnetBadge',
  customToken: 'customToken',
  unverified: 'unverified',
  inUse: 'inUse',
  paired: 'paired',
  new: 'newFound',
};

type Props = {
  kind: PillKind;
  // Replaces the kind's own word, e.g. "3 pending", "Cancelled" or "#5".
  children?: ReactNode;
  title?: string;
};

export function Pill({ kind, children, title }: Props) {
  const key = TEXT[kind];
  return (
    <span className={`pv-pill ${CLASS[kind]}`} title={title}>
      {children ?? (key ? t(key) : null)}
    </span>
  );
}
