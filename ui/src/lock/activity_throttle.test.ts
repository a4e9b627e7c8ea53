import { describe, expect, it } from 'vitest';
import { throttle } from './activity_throttle';

describe('activity throttle', () => {
  const cases: { name: string; times: number[]; reported: number[] }[] = [
    { name: 'reports the first event at once', times: [5000], reported: [5000] },
    { name: 'swallows a sweep within the second', times: [0, 10, 500, 999], reported: [0] },
    {
      name: 'reports again once a full second has passed',
      times: [0, 999, 1000, 1500, 2001],
      reported: [0, 1000, 2001],
    },
    // Measured from the last report, not the last event: steady movement still reaches the core.
    {
      name: 'keeps reporting during continuous input',
      times: [0, 400, 800, 1200, 1600, 2000, 2400],
      reported: [0, 1200, 2400],
    },
  ];
  for (const { name, times, reported } of cases) {
    it(name, () => {
      let clock = 0;
      const seen: number[] = [];
      const report = throttle(() => seen.push(clock), 1000, () => clock);
      for (const at of times) {
        clock = at;
        report();
      }
      expect(seen).toEqual(reported);
    });
  }
});
