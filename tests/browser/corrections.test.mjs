// Correcting the books: voiding an entry from the account ledger, undoing an
// import post, and the owner's own accounts on the Accounts screen.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

function pagePost(page, apiPath, body) {
  return page.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    return { status: r.status, body: await r.json() };
  }, [apiPath, body]);
}

async function accountIds(page) {
  return Object.fromEntries((await pageGet(page, '/api/accounts')).map((a) => [a.name, a.id]));
}

test('void: an entry is voided from the account ledger, with a reason, after a confirmation', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  const ids = await accountIds(page);
  const saved = await pagePost(page, '/api/journal', {
    date: '2026-03-04', description: 'Printer ink',
    postings: [{ account_id: ids['Expenses:Office Supplies'], amount_cents: 4599 }, { account_id: ids['Assets:Bank:Checking'], amount_cents: -4599 }],
  });
  equal(saved.status, 200, 'journal entry saved');

  await openScreen(page, server, `accounts/${ids['Expenses:Office Supplies']}`);
  const row = page.locator('main table tbody tr', { hasText: 'Printer ink' });
  await row.getByRole('button', { name: `Void entry #${saved.body.transaction.id}` }).click();
  await page.getByLabel('Reason for voiding').fill('Bought twice by mistake');
  await page.getByRole('button', { name: 'Void entry', exact: true }).click();
  // Cancelling the confirmation writes nothing.
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  equal((await pageGet(page, '/api/ledger')).total, 1, 'nothing written on cancel');
  await page.getByRole('button', { name: 'Void entry', exact: true }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Void entry' }).click();
  await page.locator('main table tbody tr', { hasText: 'Void: Printer ink' }).waitFor();
  check((await page.locator('main').textContent()).includes('Bought twice by mistake'), 'the reason shows under the void');
  const balances = Object.fromEntries((await pageGet(page, '/api/accounts')).map((a) => [a.name, a.balance_cents]));
  equal(balances['Expenses:Office Supplies'], 0, 'Office Supplies back to zero');
  equal(balances['Assets:Bank:Checking'], 0, 'Checking back to zero');

  // A second void is refused with the service's message beside the entry.
  await page.locator('main table tbody tr', { hasText: /^2026-03-04Printer ink/ }).getByRole('button', { name: /^Void entry #/ }).click();
  await page.getByRole('button', { name: 'Void entry', exact: true }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Void entry' }).click();
  await page.getByRole('alert').filter({ hasText: 'This entry has already been voided.' }).waitFor();
  equal((await pageGet(page, '/api/ledger')).total, 2, 'no third entry');
});

test('void: Undo after posting an import row puts the row back in the queue', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'import');
  await page.getByLabel('Where is it from?').fill('First Harbor');
  const csv = 'Date,Amount,Description\r\n2025-05-03,-42.10,OFFICE DEPOT 1187\r\n';
  await page.getByLabel('CSV file').setInputFiles({ name: 'may.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
  await page.getByRole('button', { name: 'Import 1 row' }).click();
  const queue = page.locator('section[aria-labelledby="queue-title"] tbody tr');
  await queue.first().waitFor();
  const ids = await accountIds(page);
  await queue.first().locator('select').selectOption(String(ids['Expenses:Uncategorized']));
  await queue.first().getByRole('button', { name: 'Post' }).click();
  await page.getByText(/^Posted “OFFICE DEPOT 1187”/).waitFor();
  equal(await queue.count(), 0, 'posted row leaves the queue');
  await page.getByRole('button', { name: 'Undo' }).click();
  await page.getByText('“OFFICE DEPOT 1187” is back in the list.').waitFor();
  equal(await queue.count(), 1, 'the row is back');
  const balances = Object.fromEntries((await pageGet(page, '/api/accounts')).map((a) => [a.name, a.balance_cents]));
  equal(balances['Expenses:Uncategorized'], 0, 'the post is reversed');
});

test('accounts: the owner adds, renames and deactivates an account of their own', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'accounts');
  const form = page.locator('form', { has: page.getByRole('heading', { name: 'Add an account' }) });
  await form.getByLabel('Code').fill('6150');
  await form.getByLabel('Name').fill('Utilities');
  await form.getByRole('button', { name: 'Add account' }).click();
  await form.locator('.field-error:has-text("name must start with")').waitFor();
  await form.getByLabel('Name').fill('Expenses:Utilities');
  await form.getByRole('button', { name: 'Add account' }).click();
  await page.getByRole('link', { name: 'Utilities', exact: true }).waitFor();
  check((await pageGet(page, '/api/accounts')).some((a) => a.name === 'Expenses:Utilities' && a.code === '6150'), 'added');

  await page.getByRole('button', { name: 'Rename Utilities' }).click();
  const rename = page.getByRole('form', { name: 'Rename Utilities' });
  await rename.getByLabel('New name').fill('Expenses:Power & Water');
  await rename.getByRole('button', { name: 'Save name' }).click();
  await page.getByRole('link', { name: 'Power & Water', exact: true }).waitFor();

  await page.getByRole('button', { name: 'Deactivate Power & Water' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Deactivate' }).click();
  await page.getByRole('link', { name: 'Power & Water', exact: true }).waitFor({ state: 'detached' });
  check(!(await pageGet(page, '/api/accounts')).some((a) => a.code === '6150'), 'deactivated account leaves the list');
  // System accounts offer neither.
  equal(await page.getByRole('button', { name: 'Rename Bank:Checking' }).count(), 0, 'no Rename on a system account');
});
