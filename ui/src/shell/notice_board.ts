// The toasts every screen raises: a list with increasing ids where each entry lives on its own
// clock, so a burst of failures stays readable for the full time after the last one arrives.

export type NoticeKind = 'error' | 'ok';

export interface Notice {
  readonly id: number;
  readonly kind: NoticeKind;
  readonly message: string;
}

export const NOTICE_LIFETIME_MS = 6000;

export interface NoticeBoard {
  notify(message: string, kind?: NoticeKind): number;
  dismiss(id: number): void;
  notices(): readonly Notice[];
  // Drops every notice and its timer; the board stays usable afterwards.
  clear(): void;
}

export function createNoticeBoard(onChange: (notices: readonly Notice[]) => void): NoticeBoard {
  let list: readonly Notice[] = [];
  let nextId = 1;
  const timers = new Map<number, ReturnType<typeof setTimeout>>();

  const publish = (next: readonly Notice[]) => {
    list = next;
    onChange(list);
  };

  const dismiss = (id: number) => {
    const timer = timers.get(id);
    if (timer === undefined) return;
    clearTimeout(timer);
    timers.delete(id);
    publish(list.filter((n) => n.id !== id));
  };

  return {
    notify(message, kind = 'error') {
      const id = nextId++;
      timers.set(
        id,
        setTimeout(() => dismiss(id), NOTICE_LIFETIME_MS),
      );
      publish([...list, { id, kind, message }]);
      return id;
    },
    dismiss,
    notices: () => list,
    clear() {
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
      if (list.length > 0) publish([]);
    },
  };
}
