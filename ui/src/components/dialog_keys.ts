// The keyboard and pointer rules of a modal dialog, apart from the DOM so they can be checked.

export type DialogKeyOutcome<T> = { readonly escape: true } | { readonly focus: T } | null;

// Escape belongs to the dialog; Tab cycles through its controls and pulls a stray focus back in.
// null leaves the key to the browser.
export function dialogKeyOutcome<T>(
  key: string,
  shiftKey: boolean,
  focusables: readonly T[],
  active: T | null,
  activeInside: boolean,
): DialogKeyOutcome<T> {
  if (key === 'Escape') return { escape: true };
  if (key !== 'Tab' || focusables.length === 0) return null;
  const first = focusables[0];
  const last = focusables[focusables.length - 1];
  if (!activeInside) return { focus: shiftKey ? last : first };
  if (shiftKey && active === first) return { focus: last };
  if (!shiftKey && active === last) return { focus: first };
  return null;
}

// Only a press that starts and ends on the backdrop closes: a text selection dragged out of the
// dialog must not throw away what the user was doing.
export function isOutsideClick<T>(pressedOn: T | null, clickedOn: T, backdrop: T): boolean {
  return pressedOn === backdrop && clickedOn === backdrop;
}

// The dialogs on screen in opening order; only the topmost one that is not inert takes the keys,
// so a confirmation over another dialog closes alone.
export function topDialog<T>(open: readonly T[], usable: (dialog: T) => boolean): T | undefined {
  for (let i = open.length - 1; i >= 0; i--) {
    if (usable(open[i])) return open[i];
  }
  return undefined;
}
