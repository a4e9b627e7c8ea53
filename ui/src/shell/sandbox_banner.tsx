import { useLayoutEffect, useRef } from 'react';
import { t } from '../i18n/i18n';

// Fixed above everything, the lock screen included, and never over content: its height becomes
// --pv-top-inset, which the body and every full-window layer start below. Measured rather than
// fixed so a wrapped line or a zoomed page still pushes the rest down.
export function SandboxBanner() {
  const ref = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const banner = ref.current;
    if (!banner) return;
    const root = document.documentElement;
    const apply = () =>
      root.style.setProperty('--pv-top-inset', `${banner.getBoundingClientRect().height}px`);
    apply();
    const observer = new ResizeObserver(apply);
    observer.observe(banner);
    return () => {
      observer.disconnect();
      root.style.removeProperty('--pv-top-inset');
    };
  }, []);

  const text = t('sandboxBanner');
  return (
    <div
      ref={ref}
      className="pv-sandbox-banner"
      role="status"
      aria-label={text}
      data-testid="sandbox-banner"
    >
      {text}
    </div>
  );
}
