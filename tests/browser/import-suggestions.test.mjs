// Bank import for a seller: no suggestions at first; after the same vendor is
// posted twice the screen offers remembered-vendor suggestions, and once on,
// the vendor's next row comes suggested with its reason. After each post the
// keyboard goes on with the next row; ticked rows go to one category together.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

const CSV = [
  'Date,Amount,Description',
  '2025-06-02,-40.00,CLAY DEPOT 1001',
  '2025-06-09,-55.00,CLAY DEPOT 1002',
  '2025-06-16,-61.00,CLAY DEPOT 1003',
  '2025-06-20,180.00,MARKET PAYOUT',
  '2025-06-21,-12.00,PAPER SHOP 7',
  '2025-06-22,-8.00,PAPER SHOP 9',
  '',
].join('\n');

test('import: a seller switches on suggestions from remembered vendors; focus moves to the next row', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  const staged = await page.evaluate(async (csv) => {
    const r = await fetch('/api/import/upload', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ csv_b64: btoa(csv), source_name: 'First Harbor',
        mapping: { date_col: 'Date', amount_col: 'Amount', description_col: 'Description' } }) });
    return r.json();
  }, CSV);
  equal(staged.inserted, 6, 'rows staged');
  await openScreen(page, server, 'import');
  const ids = Object.fromEntries((await pageGet(page, '/api/accounts')).map((a) => [a.name, a.id]));
  const queue = page.locator('section[aria-labelledby="queue-title"] tbody tr');
  await queue.first().waitFor();
  equal(await page.getByRole('button', { name: 'Accept all suggestions' }).count(), 0, 'no bulk accept for a seller yet');
  check(!(await queue.filter({ hasText: 'Suggested' }).count()), 'a seller gets no suggestion at first');

  const post = async (date) => {
    const row = queue.filter({ hasText: date });
    await row.locator('select').selectOption(String(ids['Expenses:Office Supplies']));
    await row.getByRole('button', { name: 'Post' }).click();
    await page.getByText(/^Posted “CLAY DEPOT/).waitFor();
  };
  const offer = page.getByRole('button', { name: 'Suggest categories from my vendors' });
  await post('2025-06-02');
  equal(await queue.count(), 5, 'the posted row left');
  check(!(await offer.isVisible()), 'no offer after the first post');
  const focused = await page.evaluate(() => document.activeElement?.closest('tr')?.textContent || '');
  check(focused.includes('2025-06-09'), `the next row's category has the focus (${focused.slice(0, 40)})`);

  await post('2025-06-09');
  await offer.waitFor();
  await offer.click();
  const suggested = queue.filter({ hasText: '2025-06-16' });
  await suggested.getByText('posted 2 times to Office Supplies').waitFor();
  equal(await suggested.locator('select').inputValue(), String(ids['Expenses:Office Supplies']), 'the remembered category is chosen');
  check(!(await queue.filter({ hasText: 'MARKET PAYOUT' }).filter({ hasText: 'Suggested' }).count()), 'no guess for a payout');
  equal((await pageGet(page, '/api/import/suggest-categories')).mode, 'always', 'the setting is stored');

  await page.getByRole('button', { name: 'Accept all suggestions' }).click();
  await page.getByText(/^Posted 1 row with confident suggestions/).waitFor();
  equal(await queue.count(), 3, 'the payout and the paper rows are left');

  // Rows ticked together go to one category.
  const postSelected = page.getByRole('button', { name: 'Post selected' });
  await postSelected.click();
  await page.getByText('Select the rows to post first.').waitFor();
  for (const date of ['2025-06-21', '2025-06-22']) await queue.filter({ hasText: date }).getByRole('checkbox').check();
  await page.getByLabel('Post the selected rows to').selectOption(String(ids['Expenses:Office Supplies']));
  await postSelected.click();
  await page.getByText('Posted 2 rows to Office Supplies.').waitFor();
  equal(await queue.count(), 1, 'only the payout is left');
});
