import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { on } from '../api/client';
import { coreNotice } from './core_notice';
import { createNoticeBoard, type Notice, type NoticeKind } from './notice_board';
import { NoticeContext } from './notice_context';
import { NoticeList } from './notice_list';

export function NoticeProvider({ children }: { children: ReactNode }) {
  const [notices, setNotices] = useState<readonly Notice[]>([]);
  const [board] = useState(() => createNoticeBoard(setNotices));
  useEffect(() => () => board.clear(), [board]);
  useEffect(
    () =>
      on('notice', (payload) => {
        const notice = coreNotice(payload);
        if (notice) board.notify(notice.message, notice.kind);
      }),
    [board],
  );

  const notify = useCallback(
    (message: string, kind?: NoticeKind) => void board.notify(message, kind),
    [board],
  );

  return (
    <NoticeContext value={notify}>
      {children}
      <NoticeList notices={notices} onDismiss={board.dismiss} />
    </NoticeContext>
  );
}
