// Statements: the profit and loss of a journal entry, the balance sheet and
// trial balance, and the PDF and CSV downloads.
import { readFileSync } from 'node:fs';
import { test, check, equal, Skip } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

export async function requireScreen(page, label) {
  if (!(await page.locator('#nav a', { hasText: label }).count())) throw new Skip(`this service has no ${label} API`);
}

test('statements: P&L, balance sheet and trial balance with PDF and CSV downloads', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'accounts');
  await requireScreen(page, 'Statements');
  // One sale of $500.00 and $120.75 of supplies in March 2025.
  await page.evaluate(async () => {
    const accounts = await (await fetch('/api/accounts')).json();
    const id = (n) => accounts.find((a) => a.name === n).id;
    const post = (b) => fetch('/api/journal', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    await post({ date: '2025-03-03', description: 'Market sales', postings: [
      { account_id: id('Assets:Bank:Checking'), amount_cents: 50000 }, { account_id: id('Income:Product Sales'), amount_cents: -50000 }] });
    await post({ date: '2025-03-09', description: 'Glaze', postings: [
      { account_id: id('Expenses:Shop Supplies'), amount_cents: 12075 }, { account_id: id('Assets:Bank:Checking'), amount_cents: -12075 }] });
  });
  await page.click('#nav a:has-text("Statements")');
  await page.getByLabel('From', { exact: true }).fill('2025-03-01');
  await page.getByLabel('To', { exact: true }).fill('2025-03-31');
  await page.getByRole('button', { name: 'Show' }).click();
  await page.getByRole('heading', { name: 'Profit and loss, 2025-03-01 to 2025-03-31' }).waitFor();
  const pl = page.getByRole('table', { name: 'Profit and loss' });
  const amountOf = async (label) => (await pl.locator('tr', { has: page.getByRole('cell', { name: label, exact: true }) }).locator('td.num').textContent()).trim();
  equal(await amountOf('Product Sales'), '$500.00', 'income group');
  equal(await amountOf('Expenses:Shop Supplies'), '$120.75', 'expense line');
  equal(await amountOf('Net income'), '$379.25', 'net income');

  const [pdf] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Download PDF' }).click()]);
  equal(pdf.suggestedFilename(), 'pl.pdf', 'PDF file name');
  const bytes = readFileSync(await pdf.path());
  equal(bytes.subarray(0, 5).toString('latin1'), '%PDF-', 'PDF header');
  const [csv] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Download CSV' }).click()]);
  const text = readFileSync(await csv.path(), 'utf8');
  check(text.includes('Period: 2025-03-01 to 2025-03-31') && text.includes('NET INCOME,,379.25'), `CSV content:\n${text}`);

  await page.getByRole('link', { name: 'Balance sheet' }).click();
  await page.getByRole('heading', { name: /^Balance sheet as of/ }).waitFor();
  check(await page.getByText('Balanced', { exact: true }).isVisible(), 'balance sheet balances');
  const bs = page.getByRole('table', { name: 'Balance sheet' });
  equal((await bs.locator('tr', { hasText: 'Total assets' }).locator('td.num').textContent()).trim(), '$379.25', 'total assets');

  await page.getByRole('link', { name: 'Trial balance' }).click();
  await page.getByRole('heading', { name: /^Trial balance as of/ }).waitFor();
  const tb = page.getByRole('table', { name: 'Trial balance' });
  equal((await tb.locator('tfoot td.num').first().textContent()).trim(), '$500.00', 'total debits');
  equal((await pageGet(page, '/api/reports/trial-balance')).balanced, true, 'trial balance balanced');
});
