// Custom orders: a quote written through the form (its refusals under their
// fields), refused deposits, a deposit held as a liability, the stage, the
// completion after confirming and the money history, with the ledger read
// back; a second order whose refund lacks its account, then cancelled with
// its deposit forfeited; the status filter of the list.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

/** POSTs JSON from the page; resolves { status, body }. */
function pagePost(page, apiPath, body) {
  return page.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    return { status: r.status, body: await r.json() };
  }, [apiPath, body]);
}

/** Balances in cents by full account name, as posted (credits negative). */
async function balances(page) {
  return Object.fromEntries((await pageGet(page, '/api/accounts')).map((a) => [a.name, a.balance_cents]));
}

const DEPOSITS = 'Liabilities:Customer Deposits';
const INCOME = 'Income:Services & Commissions';
const CHECKING = 'Assets:Bank:Checking';

test('custom orders: quote, refused and accepted deposits, stage, completion after confirming, history and ledger', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: '' });
  const before = await balances(page);
  await openScreen(page, server, 'custom-orders');
  await page.locator('#nav a', { hasText: 'Custom orders' }).waitFor();
  await page.getByText('No custom orders yet. Write a quote below.').waitFor();

  // Refusals of the service, each under its field; nothing stored.
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Write a quote' }) });
  const errorOf = (scope, label) => scope.locator('.field', { has: page.getByLabel(label) }).locator('.field-error');
  await form.getByLabel('What is made').fill('Dinner set of eight, celadon glaze');
  await form.getByRole('button', { name: 'Save quote' }).click();
  await errorOf(form, 'Client name').filter({ hasText: 'client_name is required.' }).waitFor();
  await form.getByLabel('Client name').fill('Mara Lind');
  await form.getByLabel('Client e-mail').fill('mara@example.com');
  await form.getByLabel('Agreed price ($)').fill('500');
  await form.getByLabel('Agreed deposit ($)').fill('600');
  await form.getByRole('button', { name: 'Save quote' }).click();
  await errorOf(form, 'Agreed deposit ($)').filter({ hasText: 'Deposit cannot exceed total price.' }).waitFor();
  check(await errorOf(form, 'Client name').isHidden(), 'the earlier refusal is cleared');
  equal((await pageGet(page, '/api/custom-orders')).count, 0, 'refused quotes not stored');

  await form.getByLabel('Agreed deposit ($)').fill('150');
  await form.getByLabel('Due date').fill('2031-05-01');
  await form.getByRole('button', { name: 'Save quote' }).click();
  await page.getByText('Saved the quote for Mara Lind: $500.00.').waitFor();
  const row = page.locator('main section[aria-label="Custom orders"] tbody tr');
  equal((await row.locator('td').allTextContents()).map((t) => t.trim()).join(' | '),
    'Mara Lind | Dinner set of eight, celadon glaze | 2031-05-01 | $500.00 | $0.00 | $500.00 | Quote', 'the listed quote');
  await form.getByRole('link', { name: 'Open it' }).click();
  await page.getByRole('heading', { name: 'Custom order for Mara Lind', level: 1 }).waitFor();
  const id = Number(new URL(page.url()).hash.split('/').pop());

  // Refused deposits: no amount, then no account; nothing recorded.
  const deposit = page.locator('section', { has: page.getByRole('heading', { name: 'Record a deposit' }) });
  equal(await deposit.getByLabel('Amount ($)').inputValue(), '150.00', 'the agreed deposit is offered');
  await deposit.getByLabel('Amount ($)').fill('0');
  await deposit.getByLabel('Received into').selectOption(CHECKING);
  await deposit.getByRole('button', { name: 'Record deposit' }).click();
  await errorOf(deposit, 'Amount ($)').filter({ hasText: 'Deposit amount must be positive.' }).waitFor();
  await deposit.getByLabel('Amount ($)').fill('150');
  await deposit.getByLabel('Received into').selectOption('');
  await deposit.getByRole('button', { name: 'Record deposit' }).click();
  await errorOf(deposit, 'Received into').filter({ hasText: 'payment_account is required (e.g. "Assets:Bank:Checking").' }).waitFor();
  let stored = await pageGet(page, `/api/custom-orders/${id}`);
  equal(`${stored.deposit_paid_cents} ${stored.events.length} ${stored.status}`, '0 0 quote', 'refused deposits record nothing');

  await deposit.getByLabel('Received into').selectOption(CHECKING);
  await deposit.getByRole('button', { name: 'Record deposit' }).click();
  await page.getByText('Recorded a deposit of $150.00.', { exact: false }).waitFor();
  const summary = page.locator('section', { has: page.getByRole('heading', { name: 'Summary' }) });
  await summary.locator('.badge', { hasText: 'Confirmed' }).waitFor();
  equal((await balances(page))[DEPOSITS] - (before[DEPOSITS] ?? 0), -15000, 'the deposit is held as a liability');

  // Details and stage through the plain update: an emptied name is refused by the page, then the stage set.
  const details = page.locator('section', { has: page.getByRole('heading', { name: 'Details and stage' }) });
  await details.getByLabel('Client name').fill(' ');
  await details.getByRole('button', { name: 'Save changes' }).click();
  await errorOf(details, 'Client name').filter({ hasText: 'Type the client’s name.' }).waitFor();
  await details.getByLabel('Client name').fill('Mara Lind');
  await details.getByLabel('Stage').selectOption('ready');
  await details.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText('Saved. The order is ready.').waitFor();
  stored = await pageGet(page, `/api/custom-orders/${id}`);
  equal(`${stored.status} ${stored.client_name} ${stored.due_date} ${stored.total_price_cents}`, 'ready Mara Lind 2031-05-01 50000', 'the details kept');

  // Completion after confirming: the deposit earned, the balance collected.
  const complete = page.locator('section', { has: page.getByRole('heading', { name: 'Complete the order' }) });
  check((await complete.textContent()).includes('Balance to collect: $350.00'), 'balance due shown');
  await complete.getByLabel('Balance received into').selectOption(CHECKING);
  await complete.getByRole('button', { name: 'Complete order' }).click();
  const dialog = page.getByRole('dialog');
  check((await dialog.textContent()).includes('the deposits of $150.00 become income and the balance of $350.00 is recorded as received'),
    'the dialog says what the books get');
  await dialog.getByRole('button', { name: 'Complete order' }).click();
  await page.getByText('The order for Mara Lind is completed.').waitFor();
  await summary.locator('.badge', { hasText: 'Completed' }).waitFor();
  for (const heading of ['Record a deposit', 'Complete the order', 'Cancel the order', 'Details and stage']) {
    equal(await page.getByRole('heading', { name: heading }).count(), 0, `no "${heading}" on a completed order`);
  }
  const history = page.locator('section', { has: page.getByRole('heading', { name: 'Money history' }) }).locator('tbody tr');
  equal((await history.evaluateAll((rows) => rows.map((r) => r.dataset.event))).join(' '), 'deposit earn_deposit balance_collected', 'history rows');
  equal((await history.nth(2).locator('td').allTextContents()).slice(1, 4).join(' | '), `Balance collected | $350.00 | ${CHECKING}`, 'balance row');

  const after = await balances(page);
  equal(after[DEPOSITS] - (before[DEPOSITS] ?? 0), 0, 'Customer Deposits back to 0');
  equal(after[INCOME] - (before[INCOME] ?? 0), -50000, 'the whole price is income');
  equal(after[CHECKING] - (before[CHECKING] ?? 0), 50000, 'the whole price came into checking');
  stored = await pageGet(page, `/api/custom-orders/${id}`);
  equal(`${stored.status} ${stored.outstanding_cents} ${stored.total_paid_cents}`, 'completed 0 50000', 'fully paid');
});

test('custom orders: cancelled with the deposit forfeited after confirming; the list filtered by status', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: '' });
  const before = await balances(page);
  const make = async (client) => {
    const res = await pagePost(page, '/api/custom-orders', { client_name: client, description: 'Wedding platter', total_price_cents: 30000 });
    equal(res.status, 200, 'order made');
    return res.body.id;
  };
  await make('Ines Okafor');
  const gone = await make('Tom Reyes');
  equal((await pagePost(page, `/api/custom-orders/${gone}/deposit`, { amount_cents: 10000, payment_account: CHECKING })).status, 200, 'deposit');

  await openScreen(page, server, `custom-orders/${gone}`);
  await page.getByRole('heading', { name: 'Custom order for Tom Reyes', level: 1 }).waitFor();
  const cancel = page.locator('section', { has: page.getByRole('heading', { name: 'Cancel the order' }) });
  check(await cancel.getByLabel('Refund paid from').isVisible(), 'a refund names its account');
  // A refund without its account: the service's refusal under the account; the order stays open.
  await cancel.getByRole('button', { name: 'Cancel order' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel order' }).click();
  await cancel.locator('.field', { has: page.getByLabel('Refund paid from') }).locator('.field-error')
    .filter({ hasText: 'refund_account is required when refunding the deposit.' }).waitFor();
  equal((await pageGet(page, `/api/custom-orders/${gone}`)).status, 'confirmed', 'still open after the refusal');
  await cancel.getByLabel('The client forfeits them: keep them as income').check();
  check(await cancel.getByLabel('Refund paid from').isHidden(), 'no refund account for a forfeit');

  // Saying no to the dialog changes nothing.
  await cancel.getByRole('button', { name: 'Cancel order' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel', exact: true }).click();
  equal((await pageGet(page, `/api/custom-orders/${gone}`)).status, 'confirmed', 'still open after declining');

  await cancel.getByRole('button', { name: 'Cancel order' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel order' }).click();
  await page.getByText('The order for Tom Reyes is cancelled. The client’s $100.00 is kept as income.').waitFor();
  const history = page.locator('section', { has: page.getByRole('heading', { name: 'Money history' }) }).locator('tbody tr');
  equal((await history.evaluateAll((rows) => rows.map((r) => r.dataset.event))).join(' '), 'deposit deposit_forfeited', 'history rows');
  const after = await balances(page);
  equal(after[DEPOSITS] - (before[DEPOSITS] ?? 0), 0, 'Customer Deposits back to 0');
  equal(after[INCOME] - (before[INCOME] ?? 0), -10000, 'the forfeited deposit is income');

  // The list by status.
  await openScreen(page, server, 'custom-orders');
  const names = () => page.locator('main section[aria-label="Custom orders"] tbody tr td:first-child').allTextContents();
  await page.getByRole('link', { name: 'Tom Reyes' }).waitFor();
  equal((await names()).join(', '), 'Tom Reyes, Ines Okafor', 'all, newest first');
  await page.getByLabel('Status').selectOption('cancelled');
  await page.waitForURL(/status=cancelled/);
  await page.getByRole('link', { name: 'Ines Okafor' }).waitFor({ state: 'detached' });
  await page.getByRole('link', { name: 'Tom Reyes' }).waitFor();
  equal((await names()).join(', '), 'Tom Reyes', 'cancelled only');
  await page.getByLabel('Status').selectOption('open');
  await page.waitForURL(/active_only=1/);
  await page.getByRole('link', { name: 'Tom Reyes' }).waitFor({ state: 'detached' });
  await page.getByRole('link', { name: 'Ines Okafor' }).waitFor();
  equal((await names()).join(', '), 'Ines Okafor', 'open only');
  await page.getByLabel('Status').selectOption('completed');
  await page.getByText('No custom orders with that status.').waitFor();
});
