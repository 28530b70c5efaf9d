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
// Amounts stored in dollars (product costs and prices) to cents.
const DOLLARS = [[23.33, 2333], [0.29, 29], [4, 400], ['19.50', 1950], [1234.56, 123456], [null, 0]];

test('money input: typed amounts to cents, refusals, shown amounts read back, dollars to cents', async ({ server, page }) => {
  await page.goto(`${server.url}/setup`);
  const out = await page.evaluate(async ({ reads, refusals, shown, dollars }) => {
    const { parseMoney, money, dollarsToCents } = await import('/static/lib/format.js');
    const attempt = (text) => { try { return parseMoney(text); } catch (e) { return `refused: ${e.message}`; } };
    return {
      reads: reads.map(([text]) => attempt(text)),
      refusals: refusals.map(([text]) => attempt(text)),
      shown: shown.map((cents) => [money(cents), attempt(money(cents))]),
      dollars: dollars.map(([d]) => dollarsToCents(d)),
    };
  }, { reads: READS, refusals: REFUSALS, shown: SHOWN, dollars: DOLLARS });
  READS.forEach(([text, cents], i) => equal(out.reads[i], cents, `reading ${JSON.stringify(text)}`));
  REFUSALS.forEach(([text, message], i) => equal(out.refusals[i], `refused: ${message}`, `refusing ${JSON.stringify(text)}`));
  SHOWN.forEach((cents, i) => equal(out.shown[i][1], cents, `reading back ${out.shown[i][0]}`));
  DOLLARS.forEach(([d, cents], i) => equal(out.dollars[i], cents, `dollars ${JSON.stringify(d)}`));
});
