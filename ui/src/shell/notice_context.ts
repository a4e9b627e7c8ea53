import { createContext, useContext } from 'react';
import type { NoticeKind } from './notice_board';

export type Notify = (message: string, kind?: NoticeKind) => void;

export const NoticeContext = createContext<Notify | null>(null);

export function useNotify(): Notify {
  const notify = useContext(NoticeContext);
  if (!notify) throw new Error('useNotify outside NoticeProvider');
  return notify;
}
