import { useEffect } from 'react';
import { call } from '../api/client';
import { throttle } from './activity_throttle';

// The idle timer lives in the core; the page only tells it that someone is at the keyboard.
// Mouse movement alone counts, so reading a long list never locks the window.
const ACTIVITY_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel'] as const;
export const ACTIVITY_REPORT_INTERVAL_MS = 1000;

export function useActivityReport(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return;
    const report = throttle(
      () => void call('lock.activity').catch(() => {}),
      ACTIVITY_REPORT_INTERVAL_MS,
    );
    for (const type of ACTIVITY_EVENTS) window.addEventListener(type, report, { passive: true });
    return () => {
      for (const type of ACTIVITY_EVENTS) window.removeEventListener(type, report);
    };
  }, [enabled]);
}
