import { useId } from 'react';

type Props = {
  value: number;
  max: number;
  // Shown above the bar and read out as its value, e.g. "1 of 2 approved".
  label: string;
};

export function progressPercent(value: number, max: number): number {
  if (!(max > 0) || !(value > 0)) return 0;
  return Math.min(100, (value / max) * 100);
}

// Approvals can pass the threshold (a threshold lowered after signing); the bar stays full and the
// label keeps the true count.
export function ProgressBar({ value, max, label }: Props) {
  const labelId = useId();
  const percent = progressPercent(value, max);
  const bound = Math.max(0, max);
  return (
    <div className={percent >= 100 ? 'pv-progress pv-progress-complete' : 'pv-progress'}>
      <span id={labelId} className="pv-progress-label">
        {label}
      </span>
      <div
        className="pv-progress-track"
        role="progressbar"
        aria-labelledby={labelId}
        aria-valuemin={0}
        aria-valuemax={bound}
        aria-valuenow={Math.min(Math.max(0, value), bound)}
        aria-valuetext={label}
      >
        <div className="pv-progress-fill" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}
