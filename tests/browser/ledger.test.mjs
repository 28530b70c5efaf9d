// Accounts, the account ledger, journal entries with the live balance check,
// and owner contributions and draws.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

async function accountIds(page) {
  const accounts = await pageGet(page, '/api/accounts');
  return Object.fromEntries(accounts.map((a) => [a.name, a.id]));
}

// Fills journal line `row` (0-based) with an account id and a debit or credit.
async function fillLine(page, row, accountId, { debit = '', credit = '', memo = '' }) {
  const line = page.locator('table.lines tbody tr').nth(row);
  await line.locator('select').selectOption(String(accountId));
  await line.locator('input[name^="debit"]').fill(debit);
  await line.locator('input[name^="credit"]').fill(credit);
  if (memo) await line.locator('input[name^="memo"]').fill(memo);
}

test('journal: a balanced entry is saved and shows in balances and the account ledger', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  const ids = await accountIds(page);
  await openScreen(page, server, 'journal');
  await page.getByLabel('Description').fill('Printer paper and ink');
  await page.getByLabel('Reference').fill('INV-77');
  await fillLine(page, 0, ids['Expenses:Office Supplies'], { debit: '1,234.50', memo: 'paper' });
  const status = page.locator('#balance-check');
  check((await status.textContent()).includes('Out of balance by $1,234.50'), `check before the second line: ${await status.textContent()}`);
  await fillLine(page, 1, ids['Assets:Bank:Checking'], { credit: '1234.5' });
  check((await status.textContent()).includes('Balanced'), `check after both lines: ${await status.textContent()}`);
  await page.getByRole('button', { name: 'Save entry' }).click();
  await page.getByText(/Saved entry #\d+: Printer paper and ink/).waitFor();
  equal(await page.getByLabel('Description').inputValue(), '', 'description cleared after saving');

  const ledger = await pageGet(page, `/api/ledger?account_id=${ids['Expenses:Office Supplies']}`);
  equal(ledger.total, 1, 'entries on Office Supplies');
  equal(ledger.transactions[0].reference_id, 'INV-77', 'reference stored');

  await openScreen(page, server, 'accounts');
  const supplies = page.locator('tr', { has: page.getByRole('link', { name: 'Office Supplies', exact: true }) });
  equal((await supplies.locator('td.num').textContent()).trim(), '$1,234.50', 'Office Supplies balance');
  const checking = page.locator('tr', { has: page.getByRole('link', { name: 'Bank:Checking', exact: true }) });
  equal((await checking.locator('td.num').textContent()).trim(), '\u2212$1,234.50', 'Checking balance (negative)');
  check(await checking.locator('.negative').count() === 1, 'negative balance is marked');

  await page.getByRole('link', { name: 'Office Supplies', exact: true }).click();
  await page.waitForSelector('main h1:has-text("Office Supplies")');
  const row = page.locator('main table tbody tr').first();
  check((await row.textContent()).includes('Printer paper and ink'), 'ledger row description');
  check((await row.textContent()).includes('Assets:Bank:Checking'), 'ledger row shows the other side');
  equal((await row.locator('td.num').last().textContent()).trim(), '$1,234.50', 'ledger row amount');
  // A date range that excludes the entry.
  await page.getByLabel('To', { exact: true }).fill('2000-01-01');
  await page.getByRole('button', { name: 'Show' }).click();
  await page.getByText('No entries in these dates.').waitFor();
});

test('journal: an unbalanced entry is flagged live and refused with the service message', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  const ids = await accountIds(page);
  await openScreen(page, server, 'journal');
  await page.getByLabel('Description').fill('Lopsided');
  await fillLine(page, 0, ids['Expenses:Office Supplies'], { debit: '100' });
  await fillLine(page, 1, ids['Assets:Bank:Checking'], { credit: '60' });
  const status = page.locator('#balance-check');
  check((await status.textContent()).includes('Out of balance by $40.00'), `live check: ${await status.textContent()}`);
  check(await status.evaluate((el) => el.classList.contains('unbalanced')), 'unbalanced style');
  await page.getByRole('button', { name: 'Save entry' }).click();
  await page.getByRole('alert').filter({ hasText: 'Transaction postings must net to zero.' }).waitFor();
  equal((await pageGet(page, '/api/ledger')).total, 0, 'nothing written');

  // Cases the page itself catches, next to the amount that caused them.
  const BAD = [['12.345', 'Use at most two decimal places.'], ['ten', 'Type an amount such as 1234.50.'], ['-5', 'Type the amount without a minus sign.']];
  for (const [text, message] of BAD) {
    await page.locator('table.lines tbody tr').nth(0).locator('input[name^="debit"]').fill(text);
    const err = page.locator('table.lines tbody tr').nth(0).locator('.field-error').first();
    equal(await err.textContent(), message, `message for ${text}`);
  }
  // The service's own message for a missing description, under that field.
  await fillLine(page, 0, ids['Expenses:Office Supplies'], { debit: '60' });
  await page.getByLabel('Description').fill('');
  await page.getByRole('button', { name: 'Save entry' }).click();
  await page.locator('.field-error:has-text("description is required")').waitFor();
  equal((await pageGet(page, '/api/ledger')).total, 0, 'still nothing written');
});

test('journal: owner contribution and draw move money between owner and business', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'journal');
  const form = page.locator('form', { has: page.getByRole('heading', { name: 'Owner money in or out' }) });
  await form.getByLabel('Amount ($)').fill('abc');
  await form.getByRole('button', { name: 'Record' }).click();
  equal(await form.locator('.field-error:not([hidden])').textContent(), 'Type an amount such as 1234.50.', 'bad amount');
  await form.getByLabel('Amount ($)').fill('2,500');
  await form.getByRole('button', { name: 'Record' }).click();
  await form.getByText('Contribution of $2,500.00 recorded').waitFor();
  await form.getByLabel('What happened').selectOption('draw');
  await form.getByLabel('Amount ($)').fill('300.25');
  await form.getByRole('button', { name: 'Record' }).click();
  await form.getByText('Draw of $300.25 recorded').waitFor();
  const balances = Object.fromEntries((await pageGet(page, '/api/accounts')).map((a) => [a.name, a.balance_cents]));
  equal(balances['Assets:Bank:Checking'], 219975, 'checking after contribution and draw');
  equal(balances['Equity:Owner Draws'], 30025, 'owner draws');
  equal(balances['Equity:Owner Contributions'], -250000, 'owner contributions');
});
