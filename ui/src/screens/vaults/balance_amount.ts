// The core formats a balance with its symbol ("1,250.5 USDC"); the screen sets the symbol apart
// so the numbers line up in a column.
export function splitSymbol(amount: string, symbol: string): { value: string; symbol?: string } {
  const suffix = ` ${symbol}`;
  return symbol && amount.endsWith(suffix)
    ? { value: amount.slice(0, -suffix.length), symbol }
    : { value: amount };
}
