// The core formats a balance as a bare number ("1,250.5"); older replies carried the symbol too
// ("1,250.5 USDC"). Either way the screen sets the symbol apart so the numbers line up in a column.
export function splitSymbol(amount: string, symbol: string): { value: string; symbol?: string } {
  const suffix = ` ${symbol}`;
  if (symbol && amount.endsWith(suffix)) return { value: amount.slice(0, -suffix.length), symbol };
  if (symbol && /^-?[\d,]+(\.\d+)?$/.test(amount)) return { value: amount, symbol };
  return { value: amount };
}
