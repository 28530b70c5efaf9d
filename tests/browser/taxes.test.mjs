// Taxes: the worksheet of a period (tax collected less tax refunded), an
// adjustment added and counted, the downloads, and Schedule C for a year.
import { readFileSync } from 'node:fs';
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

test('taxes: worksheet lines, an adjustment, downloads and Schedule C', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  // $80.00 of tax collected with a $1,000.00 sale, $30.00 of it refunded, and
  // $120.75 of supplies, all in March 2025.
  await page.evaluate(async () => {
    const accounts = await (await fetch('/api/accounts')).json();
    const id = (n) => accounts.find((a) => a.name === n).id;
    const post = (b) => fetch('/api/journal', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    await post({ date: '2025-03-03', description: 'Market sales', postings: [
      { account_id: id('Assets:Bank:Checking'), amount_cents: 108000 }, { account_id: id('Income:Product Sales'), amount_cents: -100000 },
      { account_id: id('Liabilities:Sales Tax Payable'), amount_cents: -8000 }] });
    await post({ date: '2025-03-05', description: 'Tax refund', postings: [
      { account_id: id('Liabilities:Sales Tax Payable'), amount_cents: 3000 }, { account_id: id('Assets:Bank:Checking'), amount_cents: -3000 }] });
    await post({ date: '2025-03-09', description: 'Glaze', postings: [
      { account_id: id('Expenses:Shop Supplies'), amount_cents: 12075 }, { account_id: id('Assets:Bank:Checking'), amount_cents: -12075 }] });
  });
  await openScreen(page, server, 'taxes?date_from=2025-03-01&date_to=2025-03-31&year=2025');
  await page.getByRole('heading', { name: 'Sales tax worksheet, 2025-03-01 to 2025-03-31' }).waitFor();
  const sheet = page.getByRole('table', { name: 'Sales tax worksheet' });
  const amountOf = async (letter) => (await sheet.locator('tr', { has: page.getByRole('cell', { name: letter, exact: true }) }).locator('td.num').textContent()).trim();
  equal(await amountOf('B'), '$50.00', 'tax collected less tax refunded');
  equal(await amountOf('H'), '$50.00', 'total due');
  await page.getByText('No adjustments in this period.').waitFor();

  // A refusal under its field, then an adjustment that enters line C.
  const form = page.getByRole('form', { name: 'Add an adjustment' });
  await form.getByLabel('Date').fill('2025-03-20');
  await form.getByLabel('Amount').fill('12.50');
  await form.getByRole('button', { name: 'Add adjustment' }).click();
  await form.locator('.field-error', { hasText: 'Please give a reason for the adjustment.' }).waitFor();
  await form.getByLabel('Reason').fill('Audit finding');
  await form.getByRole('button', { name: 'Add adjustment' }).click();
  await page.getByRole('cell', { name: 'Audit finding' }).waitFor();
  equal(await page.getByRole('table', { name: 'Sales tax worksheet' }).locator('tr', { has: page.getByRole('cell', { name: 'C', exact: true }) }).locator('td.num').textContent().then((t) => t.trim()), '$12.50', 'line C');
  equal((await pageGet(page, '/api/reports/tax?date_from=2025-03-01&date_to=2025-03-31')).grand_total_cents, 6250, 'total with the adjustment');

  const [csv] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Worksheet CSV' }).click()]);
  equal(csv.suggestedFilename(), 'tax-worksheet.csv', 'worksheet file name');
  const text = readFileSync(await csv.path(), 'utf8');
  check(text.includes('Period: 2025-03-01 to 2025-03-31') && text.includes('2025-03-20,sales_tax,owed,12.5,Audit finding'), `CSV content:\n${text}`);
  const [pdf] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Worksheet PDF' }).click()]);
  equal(readFileSync(await pdf.path()).subarray(0, 5).toString('latin1'), '%PDF-', 'PDF header');
  const [deductible] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Deductible expenses with ledger CSV' }).click()]);
  equal(deductible.suggestedFilename(), 'deductible-expenses.csv', 'deductible file name');
  check(readFileSync(await deductible.path(), 'utf8').includes('2025-03-09,Glaze,120.75,,journal,,ledger'), 'the supplies posting is listed');

  await page.getByRole('heading', { name: 'Schedule C, 2025-01-01 to 2025-12-31' }).waitFor();
  const c = page.getByRole('table', { name: 'Schedule C' });
  const lineOf = async (label) => (await c.locator('tr', { has: page.getByRole('cell', { name: label, exact: true }) }).locator('td.num').textContent()).trim();
  equal(await lineOf('Gross receipts (Line 1)'), '$1,000.00', 'line 1');
  equal(await lineOf('Supplies (Line 22)'), '$120.75', 'supplies line');
  equal(await lineOf('Net profit (Line 31)'), '$879.25', 'net profit');
});
