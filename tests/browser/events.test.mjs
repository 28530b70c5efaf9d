// Events: an event planned through the form (a blank name refused under its
// field), edited, a sale and an expense moving its actual figures, a packing
// plan row with its expected return and shrink, the load pack downloaded, a
// results pack file imported (the order read back from the service, a resend
// recognised, a second pack with a skipped day and a failing one), the cash
// summary, a short settlement read back from the ledger, and archiving after
// confirming; the list's filters; an event that is not there.
import { readFileSync } from 'node:fs';
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

/** POSTs JSON from the page; resolves { status, body }. */
function pagePost(page, apiPath, body) {
  return page.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    return { status: r.status, body: await r.json() };
  }, [apiPath, body]);
}

/** The texts of a tile row: "label value" for each tile inside `scope`. */
function tiles(scope) {
  return scope.locator('.tile').evaluateAll((els) => els.map((t) => `${t.querySelector('.label').textContent} ${t.querySelector('.value').textContent}`));
}

/** The rows of a table inside `scope`, each as its cells' texts joined by " | ". */
async function rowTexts(scope) {
  return scope.locator('tbody tr').evaluateAll((rows) => rows.map((r) => [...r.children].map((td) => td.textContent.trim()).join(' | ')));
}

/** A results pack file for the file input. */
const packFile = (pack) => ({ name: 'results.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(pack)) });

const OVER_SHORT = 'Expenses:Cash Over & Short';

test('events: plan, edit, sales and expenses, packing plan, results pack import, cash summary, short settlement, archive', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: '' });
  const made = await pagePost(page, '/api/products', { sku: 'MUG-01', name: 'Stoneware mug', unit_cost: 4, sale_price: 10.6, starting_qty: 10 });
  equal(made.status, 200, 'product made');
  const product = made.body;

  await openScreen(page, server, 'events');
  await page.locator('#nav a', { hasText: 'Events' }).waitFor();
  await page.getByText('No events yet. Plan one below.').waitFor();

  // A blank name is the service's refusal, under its field; nothing stored.
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Plan an event' }) });
  const errorOf = (scope, label) => scope.locator('.field', { has: page.getByLabel(label) }).locator('.field-error');
  await form.getByLabel('City').fill('Olympia');
  await form.getByRole('button', { name: 'Save event' }).click();
  await errorOf(form, 'Event name').filter({ hasText: 'Event name is required.' }).waitFor();
  equal((await pageGet(page, '/api/events')).total, 0, 'a refused event is not stored');

  await form.getByLabel('Event name').fill('Harbor Days Market');
  await form.getByLabel('Type').selectOption('craft_market');
  await form.getByLabel('Status').selectOption('booked');
  await form.getByLabel('Starts').fill('2031-06-14');
  await form.getByLabel('Ends').fill('2031-06-15');
  await form.getByLabel('Venue', { exact: true }).fill('Percival Landing');
  await form.getByLabel('State').selectOption('WA');
  await form.getByLabel('Table fee ($)').fill('75');
  await form.getByLabel('Travel budget ($)').fill('25');
  await form.getByLabel('Expected revenue ($)').fill('600');
  await form.getByRole('button', { name: 'Save event' }).click();
  await page.getByText('Saved “Harbor Days Market”: projected profit $500.00.').waitFor();
  check(await errorOf(form, 'Event name').isHidden(), 'the refusal is cleared');
  equal(await form.getByLabel('Event name').inputValue(), '', 'the form is emptied for the next event');
  const list = page.locator('main section[aria-label="Events"]');
  equal((await rowTexts(list)).join('\n'),
    'Harbor Days Market | Craft market | Booked | 2031-06-14 – 2031-06-15 | Percival Landing, Olympia, WA | $600.00 | $0.00 | $0.00', 'the listed event');
  const figures = page.locator('section', { has: page.getByRole('heading', { name: 'All events' }) });
  equal((await tiles(figures)).slice(0, 3).join(', '), 'Expected revenue $600.00, Projected cost $100.00, Projected profit $500.00', 'the summary figures');
  check((await figures.textContent()).includes('Booked 1'), 'the count by status');

  await form.getByRole('link', { name: 'Open it' }).click();
  await page.getByRole('heading', { name: 'Harbor Days Market', level: 1 }).waitFor();
  const id = Number(new URL(page.url()).hash.split('/').pop());
  const section = (title) => page.locator('section', { has: page.getByRole('heading', { name: title, exact: true }) });
  const plan = section('Plan and results');

  // Editing: every field is sent; the stored money, dates and place are kept.
  const details = section('Details and plan');
  equal(await details.getByLabel('Table fee ($)').inputValue(), '75.00', 'money shown in dollars');
  await details.getByLabel('Table fee ($)').fill('90');
  await details.getByLabel('Notes').fill('Corner booth by the pier');
  await details.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText('Saved “Harbor Days Market”.').waitFor();
  let stored = await pageGet(page, `/api/events/${id}`);
  equal([stored.table_fee_cents, stored.travel_budget_cents, stored.status, stored.event_type, stored.end_date, stored.state, stored.notes].join(' '),
    '9000 2500 booked craft_market 2031-06-15 WA Corner booth by the pier', 'the edited event');
  equal((await tiles(plan)).slice(0, 2).join(', '), 'Projected cost $115.00, Projected profit $485.00', 'the plan follows the edit');

  // A sale (its tax not revenue) and an expense move the actual figures.
  const sales = section('Sales');
  await sales.getByLabel('Amount ($)').fill('0');
  await sales.getByRole('button', { name: 'Add sale' }).click();
  await errorOf(sales, 'Amount ($)').filter({ hasText: 'Sale amount must be greater than zero.' }).waitFor();
  await sales.getByLabel('Amount ($)').fill('120');
  await sales.getByLabel('Tax ($)').fill('7.20');
  await sales.getByLabel('Channel').selectOption('card');
  await sales.getByLabel('Date').fill('2031-06-14');
  await sales.getByRole('button', { name: 'Add sale' }).click();
  await page.getByText('Added a sale of $120.00.').waitFor();
  equal((await rowTexts(section('Sales'))).join('\n'), '2031-06-14 | Card | $120.00 | $7.20 |  | ', 'the sale row');
  const expenses = section('Expenses');
  await expenses.getByLabel('Amount ($)').fill('90');
  await expenses.getByLabel('Expense type').selectOption('booth_fee');
  await expenses.getByLabel('Vendor').fill('Harbor Days Association');
  await expenses.getByRole('button', { name: 'Add expense' }).click();
  await page.getByText('Added an expense of $90.00.').waitFor();
  equal((await tiles(plan)).slice(2).join(', '), 'Actual revenue $120.00, Actual expense $90.00, Actual profit $30.00', 'the actual figures');

  // A packing plan row: 10 packed, 7 sold, 2 returned is 3 expected back and one missing.
  const packing = section('Packing plan');
  await packing.getByLabel('Product').selectOption(String(product.id));
  await packing.getByLabel('Packed').fill('10');
  await packing.getByLabel('Sold').fill('7');
  await packing.getByLabel('Returned').fill('two');
  await packing.getByRole('button', { name: 'Save plan row' }).click();
  await errorOf(packing, 'Returned').filter({ hasText: 'Returned: type a whole number of units.' }).waitFor();
  await packing.getByLabel('Returned').fill('2');
  await packing.getByRole('button', { name: 'Save plan row' }).click();
  await page.getByText('Saved the plan for MUG-01 · Stoneware mug: 3 expected back.').waitFor();
  equal((await rowTexts(section('Packing plan'))).join('\n'), 'MUG-01 · Stoneware mug | 0 | 10 | 7 | 2 | 3 | \u22121 | ', 'the plan row');

  // A results pack: one day of cash sales, 6 % tax included in the price.
  const market = section('At the market');
  const [download] = await Promise.all([page.waitForEvent('download'), market.getByRole('link', { name: 'Download load pack' }).click()]);
  equal(download.suggestedFilename(), `event-${id}-load-pack.json`, 'the load pack file');
  const load = JSON.parse(readFileSync(await download.path(), 'utf8'));
  equal(`${load.pack_type} ${load.event.id} ${load.event.location} ${load.inventory.map((p) => `${p.sku}:${p.on_hand}`).join(',')}`,
    `event_load ${id} Percival Landing, Olympia, WA MUG-01:10`, 'the load pack');
  equal(await market.getByRole('link', { name: 'Open the phone app' }).getAttribute('href'), `/mobile?event=${id}`, 'phone app link');
  const pack = { pack_type: 'event_results', pack_id: 'harbor-days-1', event_id: id, tax: { mode: 'inclusive', rate_pct: 6 },
    days: [{ date: '2031-06-14', sales: [{ product_id: product.id, qty: 2, price_cents: 1060 }] }] };
  const fileInput = market.getByLabel('Results pack from the phone');
  await fileInput.setInputFiles(packFile({ ...pack, event_id: id + 1 }));
  await market.getByRole('button', { name: 'Import results' }).click();
  await errorOf(market, 'Results pack from the phone').filter({ hasText: 'This results pack belongs to another event' }).waitFor();
  await fileInput.setInputFiles(packFile(pack));
  await market.getByRole('button', { name: 'Import results' }).click();
  await page.getByText('Imported the results pack: 1 order created.').waitFor();
  const report = market.locator('dl.summary');
  check((await report.textContent()).includes('Orders created1Cash sales$21.20Tax collected$1.20'), `the import summary: ${await report.textContent()}`);
  const orderLink = market.locator('li a[href^="#/orders/"]');
  const orderId = Number((await orderLink.getAttribute('href')).split('/').pop());
  const order = await pageGet(page, `/api/orders/${orderId}`);
  equal([order.payment_method, order.channel, order.order_date, order.total_cents, order.items.length].join(' '),
    'cash in_person 2031-06-14 2120 1', 'the order made by the import');
  await section('Sales').getByRole('link', { name: `Order ${orderId}` }).waitFor();

  // The same file again adds nothing.
  await fileInput.setInputFiles(packFile(pack));
  await market.getByRole('button', { name: 'Import results' }).click();
  await page.getByText('This results pack was imported before; nothing new was added.', { exact: false }).waitFor();
  equal((await pageGet(page, `/api/events/${id}`)).sales.length, 2, 'no second sale');

  // Another pack: the day already in the books is skipped; a zero-priced sale fails, the rest is kept.
  await fileInput.setInputFiles(packFile({ ...pack, pack_id: 'harbor-days-2',
    days: [...pack.days, { date: '2031-06-15', sales: [{ product_id: product.id, qty: 1, price_cents: 0 }] }] }));
  await market.getByRole('button', { name: 'Import results' }).click();
  await page.getByText('Part of the results pack was not imported (1 problem).', { exact: false }).waitFor();
  equal(await market.locator('h4 + ul').first().textContent(), 'sales 2031-06-14 (already imported)', 'skipped');
  check((await market.locator('h4 + ul').nth(1).textContent()).startsWith('Order for 2031-06-15: '), 'the failing day');

  // The cash summary, then a short settlement booked to over and short.
  const drawer = section('Cash drawer');
  equal((await tiles(drawer)).join(', '), 'Cash sales $21.20, Cash paid out $0.00, Expected deposit $21.20', 'the cash summary');
  const overShort = async () => (await pageGet(page, '/api/accounts')).find((a) => a.name === OVER_SHORT).balance_cents;
  const before = await overShort();
  await drawer.getByLabel('Deposited ($)').fill('20');
  await drawer.getByRole('button', { name: 'Settle the drawer' }).click();
  await page.getByText('Short by $1.20: expected $21.20, deposited $20.00.', { exact: false }).waitFor();
  check((await drawer.textContent()).includes('Next: Reconcile the bank deposit'), 'the next step');
  equal(await overShort() - before, 120, 'the shortfall is booked');

  // Archiving after confirming: the event leaves the list unless archived ones are included.
  await section('Archive').getByRole('button', { name: 'Archive event' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Archive event' }).click();
  await page.getByText('“Harbor Days Market” is archived.').waitFor();
  await plan.locator('.badge', { hasText: 'Archived' }).waitFor();
  equal(await page.getByRole('heading', { name: 'Archive', exact: true }).count(), 0, 'no archiving twice');
  stored = await pageGet(page, `/api/events/${id}`);
  equal(`${stored.status} ${stored.is_active}`, 'archived false', 'archived');
  await openScreen(page, server, 'events');
  await page.getByText('No events yet. Plan one below.').waitFor();
  await page.getByLabel('Include archived events').check();
  await page.waitForURL(/include_archived=1/);
  await list.getByRole('link', { name: 'Harbor Days Market' }).waitFor();
});

test('events: search, type and status filters of the list; an event that is not there', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: '' });
  for (const e of [{ name: 'Winter Art Fair', event_type: 'art_fair', status: 'completed', city: 'Tacoma' },
    { name: 'Spring Craft Market', event_type: 'craft_market', status: 'applied', city: 'Olympia' },
    { name: 'Pop-up at the Gallery', event_type: 'pop_up', status: 'cancelled', notes: 'Olympia downtown' }]) {
    equal((await pagePost(page, '/api/events', e)).status, 200, `${e.name} made`);
  }
  await openScreen(page, server, 'events');
  const names = () => page.locator('main section[aria-label="Events"] tbody td:first-child').allTextContents();
  await page.getByRole('link', { name: 'Winter Art Fair' }).waitFor();
  equal((await names()).join(', '), 'Spring Craft Market, Winter Art Fair, Pop-up at the Gallery', 'applied, then completed, then the rest');

  const filters = page.getByRole('search', { name: 'Find events' });
  await filters.getByLabel('Search').fill('olympia');
  await filters.getByRole('button', { name: 'Search' }).click();
  await page.waitForURL(/search=olympia/);
  await page.getByRole('link', { name: 'Winter Art Fair' }).waitFor({ state: 'detached' });
  await page.getByRole('link', { name: 'Spring Craft Market' }).waitFor();
  equal((await names()).join(', '), 'Spring Craft Market, Pop-up at the Gallery', 'by city or notes');
  await filters.getByLabel('Type').selectOption('pop_up');
  await page.waitForURL(/event_type=pop_up/);
  await page.getByRole('link', { name: 'Spring Craft Market' }).waitFor({ state: 'detached' });
  await page.getByRole('link', { name: 'Pop-up at the Gallery' }).waitFor();
  equal((await names()).join(', '), 'Pop-up at the Gallery', 'search and type together');
  await filters.getByLabel('Status').selectOption('completed');
  await page.getByText('No events match these filters.').waitFor();

  // An event that is not there: the service's refusal, and nothing to take to the market.
  await openScreen(page, server, 'events/999');
  await page.getByText('Event 999 not found.').waitFor();
  equal(await page.getByRole('heading', { name: 'At the market' }).count(), 0, 'no market card for a missing event');
});
