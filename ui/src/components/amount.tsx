type Props = {
  // Already formatted by the core ("1,234.56"), or "—" when unknown.
  value: string;
  symbol?: string;
  // The review step's headline form: integer part, fraction and symbol set apart.
  large?: boolean;
  className?: string;
};

export function splitAmount(value: string): { integer: string; fraction: string } {
  const dot = value.indexOf('.');
  return dot < 0
    ? { integer: value, fraction: '' }
    : { integer: value.slice(0, dot), fraction: value.slice(dot) };
}

// Never truncated: a cut amount is a wrong amount. The number keeps its line; only the symbol
// may wrap below it in a very narrow place.
export function Amount({ value, symbol, large = false, className }: Props) {
  const classes = ['pv-amount', large && 'pv-amount-large', className].filter(Boolean).join(' ');
  const { integer, fraction } = splitAmount(value);
  return (
    <span className={classes}>
      {large ? (
        <span className="pv-amount-number">
          <span className="pv-amount-integer">{integer}</span>
          {fraction && <span className="pv-amount-fraction">{fraction}</span>}
        </span>
      ) : (
        <span className="pv-amount-number">{value}</span>
      )}
      {symbol && (
        <>
          {' '}
          <span className="pv-amount-symbol">{symbol}</span>
        </>
      )}
    </span>
  );
}
