import { useEffect, useId, useRef, type ReactNode, type RefObject } from 'react';
import { dialogKeyOutcome, isOutsideClick, topDialog } from './dialog_keys';

const FOCUSABLE = [
  'button:not([disabled])',
  '[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

// Page-wide, like the document the key listeners sit on.
const openDialogs: HTMLElement[] = [];

// A dialog under the lock screen sits in the inert main area and must not pull the focus there.
// A dialog under an inert or hidden ancestor (a screen kept mounted behind another) takes no keys.
const usable = (dialog: HTMLElement) =>
  dialog.isConnected && dialog.closest('[inert]') === null && dialog.closest('[hidden]') === null;

type Props = {
  // Names the dialog for assistive technology and browser tests.
  title: ReactNode;
  description?: ReactNode;
  descriptionClassName?: string;
  // Leaving either out makes that gesture do nothing (the dialog still keeps the key).
  onEscape?: () => void;
  onOutsideClick?: () => void;
  // Defaults to the first control.
  initialFocus?: RefObject<HTMLElement | null>;
  // "app" dialogs stay under the lock screen; "system" ones stand in for the operating system's
  // own prompts and sit above it.
  layer?: 'app' | 'system';
  testId?: string;
  children?: ReactNode;
};

export function DialogShell({
  title,
  description,
  descriptionClassName = 'pv-dialog-text',
  onEscape,
  onOutsideClick,
  initialFocus,
  layer = 'app',
  testId,
  children,
}: Props) {
  const titleId = useId();
  const descriptionId = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  const pressedOn = useRef<EventTarget | null>(null);
  const handlers = useRef({ onEscape, onOutsideClick });

  useEffect(() => {
    handlers.current = { onEscape, onOutsideClick };
  });

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    const before = document.activeElement;
    openDialogs.push(dialog);
    (initialFocus?.current ?? dialog.querySelector<HTMLElement>(FOCUSABLE) ?? dialog).focus();
    return () => {
      openDialogs.splice(openDialogs.indexOf(dialog), 1);
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
    // Focus moves in once, on opening; a re-render must not yank it back.
  }, []);

  // On the document, so the keys stay the dialog's even if the focus slipped out; in the bubble
  // phase, so a menu inside the dialog can take Escape first (it marks the event handled).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const dialog = dialogRef.current;
      // Escape during IME composition cancels the composition, not the dialog.
      if (e.defaultPrevented || e.isComposing || !dialog) return;
      if (topDialog(openDialogs, usable) !== dialog) return;
      const active = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const focusables = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)];
      const inside = active !== null && dialog.contains(active);
      const outcome = dialogKeyOutcome(e.key, e.shiftKey, focusables, active, inside);
      if (!outcome) return;
      e.preventDefault();
      if ('escape' in outcome) handlers.current.onEscape?.();
      else outcome.focus.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div
      className={layer === 'system' ? 'pv-dialog-backdrop pv-dialog-backdrop-system' : 'pv-dialog-backdrop'}
      onMouseDown={(e) => {
        pressedOn.current = e.target;
        // A press beside the dialog must not take the focus out of it.
        if (e.target === e.currentTarget) e.preventDefault();
      }}
      onClick={(e) => {
        if (isOutsideClick(pressedOn.current, e.target, e.currentTarget)) {
          handlers.current.onOutsideClick?.();
        }
      }}
    >
      <div
        ref={dialogRef}
        className="pv-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description === undefined ? undefined : descriptionId}
        tabIndex={-1}
        data-testid={testId}
      >
        <h2 id={titleId} className="pv-dialog-title">
          {title}
        </h2>
        {description !== undefined && (
          <p id={descriptionId} className={descriptionClassName}>
            {description}
          </p>
        )}
        {children}
      </div>
    </div>
  );
}
