// The dashboard: the landing screen after setup, the period's figures, the
// exceptions with the link that fixes each, and the charts drawn from entries
// posted through the API.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, pageGet } from './support.mjs';

test('dashboard: landing screen, figures, an exception with its link, charts from real entries', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await page.goto(`${server.url}/`);
  await page.waitForSelector('body[data-ready="1"]');
  await page.locator('main h1', { hasText: 'Dashboard' }).waitFor();
  equal(await page.locator('#nav a[aria-current="page"]').textContent(), 'Dashboard', 'the dashboard is the landing screen');

  // A sale of $500.00 this month, $120.75 of supplies two months back, and a
  // kiln bought this month that the fixed-asset register does not hold (the
  // equipment no longer ties out).
  const months = (await pageGet(page, '/api/dashboard/series')).months.map((m) => m.month);
  const thisMonth = months[11];
  const twoBack = months[9];
  await page.evaluate(async ([now, earlier]) => {
    const accounts = await (await fetch('/api/accounts')).json();
    const id = (n) => accounts.find((a) => a.name === n).id;
    const post = async (b) => {
      const r = await fetch('/api/journal', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
      if (!r.ok) throw new Error(await r.text());
    };
    await post({ date: `${now}-01`, description: 'Market sales', postings: [
      { account_id: id('Assets:Bank:Checking'), amount_cents: 50000 }, { account_id: id('Income:Product Sales'), amount_cents: -50000 }] });
    await post({ date: `${earlier}-09`, description: 'Glaze', postings: [
      { account_id: id('Expenses:Shop Supplies'), amount_cents: 12075 }, { account_id: id('Assets:Bank:Checking'), amount_cents: -12075 }] });
    await post({ date: `${now}-01`, description: 'Kiln', postings: [
      { account_id: id('Assets:Shop Equipment'), amount_cents: 2000 }, { account_id: id('Assets:Bank:Checking'), amount_cents: -2000 }] });
  }, [thisMonth, twoBack]);

  await page.reload();
  await page.waitForSelector('body[data-ready="1"]');
  await page.locator('#dash-charts').waitFor();

  // The year-to-date figures.
  await page.getByLabel('Period', { exact: true }).selectOption('ytd');
  await page.waitForURL(/period=ytd/);
  await page.getByRole('heading', { name: /^Year to date/ }).waitFor();
  const figure = (label) => page.locator('#dash-period').locator('..').locator('.figure', { has: page.locator('dt', { hasText: new RegExp(`^${label}$`) }) }).locator('dd').textContent();
  if (twoBack.slice(0, 4) === thisMonth.slice(0, 4)) {
    equal(await figure('Sales'), '$500.00', 'sales of the year');
    equal(await figure('Money out'), '$140.75', 'money out of the year');
  }

  // The exception links to the screen that fixes it.
  const attention = page.locator('section[aria-labelledby="dash-exceptions"]');
  check((await attention.textContent()).includes('Assets:Shop Equipment'), 'the tie-out drift is listed');
  equal(await attention.getByRole('link', { name: 'Check the account' }).getAttribute('href'), '#/accounts', 'fix link');

  // Bars: this month's income, the expenses two months back, a flat month between.
  const bar = (series, i) => page.locator(`.chart-income rect[data-series="${series}"][data-index="${i}"]`);
  equal(await page.locator('.chart-income rect.chart-bar').count(), 36, 'three bars for each of twelve months');
  equal(await bar('Income', 11).getAttribute('data-cents'), '50000', 'income bar of this month');
  equal(await bar('Expenses', 9).getAttribute('data-cents'), '12075', 'expense bar two months back');
  equal(await bar('Net', 9).getAttribute('data-cents'), '-12075', 'net bar two months back');
  equal(await bar('Income', 10).getAttribute('data-cents'), '0', 'a month without entries');
  const height = async (loc) => Number(await loc.getAttribute('height'));
  check(await height(bar('Income', 11)) > await height(bar('Expenses', 9)), 'the larger amount draws the taller bar');
  equal(await height(bar('Income', 10)), 0, 'no bar for an empty month');
  check((await bar('Income', 11).getAttribute('aria-label')).endsWith('$500.00'), 'the bar names its amount');

  // The cash line carries the balance over months without entries.
  const point = (i) => page.locator(`.chart-cash circle.chart-point[data-index="${i}"]`);
  equal(await page.locator('.chart-cash circle.chart-point').count(), 12, 'one point a month');
  equal(await point(8).getAttribute('data-cents'), '0', 'before the first entry');
  equal(await point(9).getAttribute('data-cents'), '-12075', 'after the supplies');
  equal(await point(10).getAttribute('data-cents'), '-12075', 'carried over an empty month');
  equal(await point(11).getAttribute('data-cents'), String(50000 - 12075 - 2000), 'this month');
  check(Number(await point(11).getAttribute('cy')) < Number(await point(10).getAttribute('cy')), 'a higher balance draws higher');

  // Accessible: titled images, and the numbers as a table.
  const svg = page.locator('.chart-income svg');
  equal(await svg.getAttribute('role'), 'img', 'chart is an image');
  equal(await page.getByRole('img', { name: /Income, expenses and net by month/ }).count(), 1, 'the chart is named by its title');
  await page.locator('.chart-income summary').click();
  const cells = await page.locator('.chart-income table tbody tr').last().locator('td').allTextContents();
  equal(cells.join(' '), '$500.00 $0.00 $500.00', 'the numbers of this month');
});
