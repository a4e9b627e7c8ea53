import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNoticeBoard, NOTICE_LIFETIME_MS, type Notice } from './notice_board';

describe('notice board', () => {
  let shown: readonly Notice[];
  let changes: number;
  const board = () =>
    createNoticeBoard((list) => {
      shown = list;
      changes++;
    });

  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    changes = 0;
  });
  afterEach(() => vi.useRealTimers());

  const messages = () => shown.map((n) => n.message);

  it('keeps each of a quick burst for the full lifetime after its own arrival', () => {
    const b = board();
    b.notify('one');
    vi.advanceTimersByTime(1000);
    b.notify('two', 'ok');
    vi.advanceTimersByTime(1000);
    b.notify('three');
    expect(shown).toEqual([
      { id: 1, kind: 'error', message: 'one' },
      { id: 2, kind: 'ok', message: 'two' },
      { id: 3, kind: 'error', message: 'three' },
    ]);

    vi.advanceTimersByTime(NOTICE_LIFETIME_MS - 2001);
    expect(messages()).toEqual(['one', 'two', 'three']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['two', 'three']);
    vi.advanceTimersByTime(999);
    expect(messages()).toEqual(['two', 'three']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['three']);
    vi.advanceTimersByTime(1000);
    expect(messages()).toEqual([]);
  });

  it('drops a clicked notice at once and its timer does nothing later', () => {
    const b = board();
    const first = b.notify('one');
    b.notify('two');
    b.dismiss(first);
    expect(messages()).toEqual(['two']);
    const before = changes;
    b.dismiss(first);
    expect(changes).toBe(before);
    vi.advanceTimersByTime(NOTICE_LIFETIME_MS);
    expect(messages()).toEqual([]);
    expect(changes).toBe(before + 1);
  });

  it('never reuses an id, even after clearing', () => {
    const b = board();
    b.notify('a');
    b.notify('b');
    b.clear();
    expect(shown).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    expect(b.notify('c')).toBe(3);
    expect(b.notices()).toEqual([{ id: 3, kind: 'error', message: 'c' }]);
  });
});
