// Expenses and recurring templates: a refusal under the field it concerns,
// an expense added, listed and found in the ledger; a template created, due,
// posted (its next due date moves on a month, held to February's end) and
// deleted after confirming.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

test('expenses: a refusal under its field, then an expense listed and in the ledger', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'expenses');
  await page.getByText('No expenses recorded yet. Add one below.').waitFor();
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Add an expense' }) });

  // No account chosen: the service's refusal sits under the account picker.
  await form.getByLabel('Amount').fill('42.50');
  await form.getByRole('button', { name: 'Add expense' }).click();
  await form.locator('.field-error', { hasText: 'Expense category is required.' }).waitFor();
  equal((await pageGet(page, '/api/expenses')).total, 0, 'refused expense not stored');

  await form.getByLabel('Date').fill('2025-03-01');
  await form.getByLabel('Account').selectOption({ label: 'Software & Web' });
  await form.getByLabel('Paid by').selectOption('paypal');
  await form.getByLabel('Vendor').fill('Hostly');
  await form.getByLabel('Description').fill('Web hosting');
  await form.getByLabel('Reference').fill('INV-7');
  await form.getByRole('button', { name: 'Add expense' }).click();
  await page.getByText('Added the expense of $42.50 (Software & Web) on 2025-03-01.').waitFor();

  const row = page.locator('main section[aria-label="Expenses"] tbody tr').first();
  await row.waitFor();
  const cells = (await row.locator('td').allTextContents()).map((t) => t.trim());
  equal(cells.join(' | '), '2025-03-01 | Hostly | Software & Web | Web hosting | paypal | $42.50', 'the listed expense');

  const ledger = await pageGet(page, '/api/ledger?limit=5');
  const entry = ledger.transactions.find((t) => t.source_module === 'expenses');
  check(entry, 'the expense has a ledger entry');
  equal(entry.postings.map((p) => `${p.account_name} ${p.amount_cents}`).join(', '),
    'Expenses:Software & Web 4250, Assets:PayPal -4250', 'debit the expense, credit PayPal');
  equal(`${entry.txn_date} ${entry.description} ${entry.reference_id}`, '2025-03-01 Web hosting INV-7', 'the entry');
});

test('recurring: a template is created, due, posted and deleted', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'recurring');
  await page.getByText('No recurring templates yet. Add one below.').waitFor();
  await page.getByText('Nothing is due today.').waitFor();
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Add a template' }) });

  // No name: the refusal under the name field, nothing stored.
  await form.getByLabel('Amount').fill('1200');
  await form.getByRole('button', { name: 'Add template' }).click();
  await form.locator('.field-error', { hasText: 'A name is required.' }).waitFor();
  equal((await pageGet(page, '/api/recurring?active_only=0')).recurring.length, 0, 'refused template not stored');

  await form.getByLabel('Name').fill('Studio rent');
  await form.getByLabel('Category account').selectOption({ label: 'Software & Web' });
  await form.getByLabel('Next due').fill('2024-01-31');
  await form.getByLabel('Vendor').fill('Landlord Co');
  await form.getByRole('button', { name: 'Add template' }).click();
  await page.getByText('Added “Studio rent”, next due 2024-01-31.').waitFor();

  const due = page.locator('section', { has: page.getByRole('heading', { name: 'Due now' }) });
  await due.getByRole('button', { name: 'Post: Studio rent' }).click();
  await page.getByText('Posted “Studio rent” ($1,200.00) on 2024-01-31. Next due 2024-02-29.').waitFor();
  const [stored] = (await pageGet(page, '/api/recurring')).recurring;
  equal(`${stored.next_due} ${stored.amount_cents} ${stored.payment_account_name}`, '2024-02-29 120000 Assets:Bank:Checking',
    'next due moved one month, held to the end of February');
  const templates = page.locator('section', { has: page.getByRole('heading', { name: 'Templates' }) });
  await templates.locator('td', { hasText: '2024-02-29' }).waitFor();
  const ledger = await pageGet(page, '/api/ledger?limit=5');
  equal(ledger.transactions.filter((t) => t.source_module === 'recurring').map((t) => `${t.txn_date} ${t.description}`).join(', '),
    '2024-01-31 Studio rent', 'one occurrence in the ledger');

  await templates.getByRole('button', { name: 'Delete: Studio rent' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await page.getByText('“Studio rent” is deleted.').waitFor();
  equal((await pageGet(page, '/api/recurring?active_only=0')).recurring.length, 0, 'the template is gone');
});
