// Typed amounts: what every money field accepts and refuses, read by the
// module the pages load, in the browser.
import { test, equal } from './harness.mjs';

// [typed, cents] for accepted text; [typed, message] for refused text.
const READS = [
  ['1,234.50', 123450], ['$12', 1200], ['-3.5', -350], ['(20.00)', -2000], ['0.07', 7], ['.5', 50],
  ['5.', 500], ['  42 ', 4200], ['\u2212$1,234.50', -123450], ['$ 1 000', 100000], ['', null], ['   ', null],
];
const REFUSALS = [
  ['12.345', 'Use at most two decimal places.'], ['ten', 'Type an amount such as 1234.50.'],
  ['1.2.3', 'Type an amount such as 1234.50.'], ['-', 'Type an amount such as 1234.50.'],
  ['1e5', 'Type an amount such as 1234.50.'], ['12-', 'Type an amount such as 1234.50.'],
  ['99999999999999999', 'That amount is too large.'],
];
// Amounts as the pages show them read back to the same cents.
const SHOWN = [0, 7, 99, 123450, -123450, -5, 100000000000];

test('money input: typed amounts to cents, refusals, and shown amounts read back', async ({ server, page }) => {
  await page.goto(`${server.url}/setup`);
  const out = await page.evaluate(async ({ reads, refusals, shown }) => {
    const { parseMoney, money } = await import('/static/lib/format.js');
    const attempt = (text) => { try { return parseMoney(text); } catch (e) { return `refused: ${e.message}`; } };
    return {
      reads: reads.map(([text]) => attempt(text)),
      refusals: refusals.map(([text]) => attempt(text)),
      shown: shown.map((cents) => [money(cents), attempt(money(cents))]),
    };
  }, { reads: READS, refusals: REFUSALS, shown: SHOWN });
  READS.forEach(([text, cents], i) => equal(out.reads[i], cents, `reading ${JSON.stringify(text)}`));
  REFUSALS.forEach(([text, message], i) => equal(out.refusals[i], `refused: ${message}`, `refusing ${JSON.stringify(text)}`));
  SHOWN.forEach((cents, i) => equal(out.shown[i][1], cents, `reading back ${out.shown[i][0]}`));
});
