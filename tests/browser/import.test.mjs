// Bank import: a small CSV from file choice to a posted row, and the profit
// and loss that shows it; ignoring asks first. A semicolon file with decimal
// commas, and a PDF refused before any preview.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';
import { requireScreen } from './statements.test.mjs';

const CSV = [
  'Posted Date,Amount,Description',
  '2025-05-02,250.00,ACME STUDIO PAYMENT',
  '2025-05-03,-42.10,OFFICE DEPOT 1187',
  '2025-05-04,-9.99,STREAMING SERVICE',
  '',
].join('\r\n');

test('import: a bank CSV from file choice to a posted row and the P&L that shows it', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'accounts');
  await requireScreen(page, 'Bank import');
  await page.click('#nav a:has-text("Bank import")');
  await page.getByLabel('Where is it from?').fill('First Harbor');
  await page.getByLabel('CSV file').setInputFiles({ name: 'may.csv', mimeType: 'text/csv', buffer: Buffer.from(CSV) });
  await page.getByRole('heading', { name: /^Preview: 3 rows/ }).waitFor();
  equal(await page.getByLabel('Date column').inputValue(), 'Posted Date', 'detected date column');
  equal(await page.getByLabel('Amount column (one signed amount)').inputValue(), 'Amount', 'detected amount column');
  await page.getByRole('button', { name: 'Import 3 rows' }).click();
  await page.getByText('Imported 3 of 3 rows (1 money in, 2 money out).').waitFor();

  const queue = page.locator('section[aria-labelledby="queue-title"] tbody tr');
  equal(await queue.count(), 3, 'rows to review');
  const ids = Object.fromEntries((await pageGet(page, '/api/accounts')).map((a) => [a.name, a.id]));
  const payment = queue.filter({ hasText: '2025-05-02' });
  // Posting without a category: the service's refusal beside the row.
  await payment.getByRole('button', { name: 'Post' }).click();
  await payment.getByRole('alert').filter({ hasText: 'Choose a category first.' }).waitFor();
  await payment.locator('select').selectOption(String(ids['Income:Services & Commissions']));
  await payment.getByRole('button', { name: 'Post' }).click();
  await page.getByText('Posted “ACME STUDIO PAYMENT” ($250.00) to Services & Commissions.').waitFor();
  equal(await queue.count(), 2, 'posted row leaves the queue');

  // Ignoring asks first; cancelling keeps the row.
  const streaming = queue.filter({ hasText: '2025-05-04' });
  await streaming.getByRole('button', { name: 'Ignore…' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  equal(await queue.count(), 2, 'cancel keeps the row');
  await streaming.getByRole('button', { name: 'Ignore…' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Ignore' }).click();
  await page.getByText('Ignored “STREAMING SERVICE”.').waitFor();
  equal(await queue.count(), 1, 'ignored row leaves the queue');

  // The saved mapping is listed under the source name.
  await page.locator('section[aria-labelledby="mappings-title"] td', { hasText: 'First Harbor' }).waitFor();

  await page.click('#nav a:has-text("Statements")');
  await page.getByLabel('From', { exact: true }).fill('2025-05-01');
  await page.getByLabel('To', { exact: true }).fill('2025-05-31');
  await page.getByRole('button', { name: 'Show' }).click();
  const pl = page.getByRole('table', { name: 'Profit and loss' });
  await page.getByRole('heading', { name: 'Profit and loss, 2025-05-01 to 2025-05-31' }).waitFor();
  const row = pl.locator('tr', { hasText: 'Total income' });
  equal((await row.locator('td.num').textContent()).trim(), '$250.00', 'total income from the posted row');
  check((await pl.textContent()).includes('Other Income'), 'the income group is listed');
});

test('import: a semicolon file is previewed and imported, a PDF is refused before any preview', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'import');
  const file = page.getByLabel('CSV file');
  await file.setInputFiles({ name: 'statement.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n') });
  await page.getByText('This is a PDF, not a CSV file: download the CSV export from your bank.').waitFor();
  equal(await page.getByRole('heading', { name: /^Preview:/ }).count(), 0, 'no preview of a PDF');

  const semicolons = ['Date;Description;Amount', '2025-05-02;Rent, May;-1.234,56', '2025-05-03;Client;250,00', '2025-05-04;Coffee;abc', ''].join('\r\n');
  await file.setInputFiles({ name: 'mei.csv', mimeType: 'text/csv', buffer: Buffer.from(semicolons) });
  await page.getByRole('heading', { name: /^Preview: 3 rows/ }).waitFor();
  check(!(await page.getByText('This is a PDF').count()), 'the refusal is gone with the next file');
  const preview = page.getByRole('table', { name: 'First rows of the file' });
  equal(JSON.stringify(await preview.locator('thead th').allTextContents()), JSON.stringify(['Date', 'Description', 'Amount']), 'headers split at semicolons');
  await preview.locator('td', { hasText: 'Rent, May' }).waitFor();
  equal(await page.getByLabel('Amount column (one signed amount)').inputValue(), 'Amount', 'detected amount column');
  await page.getByRole('button', { name: 'Import 3 rows' }).click();
  await page.getByText('Imported 2 of 3 rows (1 money in, 1 money out). 1 could not be read.').waitFor();
  await page.getByText('Row 4: the amount "abc" is not a number').waitFor();
  const amounts = (await pageGet(page, '/api/import/pending')).rows.map((r) => r.amount_cents).sort((a, b) => a - b);
  equal(JSON.stringify(amounts), JSON.stringify([-123456, 25000]), 'decimal commas read');
});
