// How addresses are written on screen. Characters are counted as code points so a stray emoji in
// a label-like text is never split in half; real addresses are ASCII either way.

export type AddressRun = { readonly text: string; readonly edge: boolean };

const GROUP = 4;
const WHOLE_UP_TO = 20;
const EDGE = 8;

// Groups of four separated by spaces. Up to 20 characters everything is edge; longer texts keep
// the first and last 8 characters as edge and the middle muted, because the ends are what people
// actually compare and what address-poisoning attacks imitate.
export function addressRuns(text: string): AddressRun[] {
  const chars = Array.from(text);
  const whole = chars.length <= WHOLE_UP_TO;
  const isEdge = (i: number) => whole || i < EDGE || i >= chars.length - EDGE;
  const runs: { text: string; edge: boolean }[] = [];
  chars.forEach((ch, i) => {
    const edge = isEdge(i);
    const piece = i > 0 && i % GROUP === 0 ? ` ${ch}` : ch;
    const last = runs[runs.length - 1];
    // A separating space joins the run of the character after it.
    if (last && last.edge === edge) last.text += piece;
    else runs.push({ text: piece, edge });
  });
  return runs;
}

const SHORT_ABOVE = 16;
const SHORT_HEAD = 8;
const SHORT_TAIL = 6;

// The list form: first 8, "…", last 6, for texts longer than 16 characters.
export function shortAddress(text: string): string {
  const chars = Array.from(text);
  if (chars.length <= SHORT_ABOVE) return text;
  return `${chars.slice(0, SHORT_HEAD).join('')}…${chars.slice(-SHORT_TAIL).join('')}`;
}
