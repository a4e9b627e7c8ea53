// At most one call per interval, leading edge: the first input after a quiet spell is reported
// at once, the rest of a mouse sweep is not. The default clock is monotonic because a wall clock
// set back by an hour would silence activity reports for that hour and let the idle lock fire
// under the user's hands.
export function throttle(
  fn: () => void,
  intervalMs: number,
  now: () => number = () => performance.now(),
): () => void {
  let last: number | undefined;
  return () => {
    const at = now();
    if (last !== undefined && at - last < intervalMs) return;
    last = at;
    fn();
  };
}
