// Shipments in the order detail: a refused postage expense under its field,
// a USPS parcel with its postage booked (the tracking link the service gives
// opens in a new tab, the postage entry joins the order's entries), an edit
// that keeps the money, a number of no known form without a link, and the
// count in the order list.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

/** POSTs JSON from the page; resolves { status, body }. */
function pagePost(page, apiPath, body) {
  return page.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    return { status: r.status, body: await r.json() };
  }, [apiPath, body]);
}

const USPS_NUMBER = '9400111899223197428490';

test('shipments: add with postage booked and a tracking link, edit, a number without a link, the count in the list', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory,shipments' });
  const mug = await pagePost(page, '/api/products', { sku: 'MUG-01', name: 'Mug', sale_price: 24, unit_cost: 4, starting_qty: 5 });
  const made = await pagePost(page, '/api/orders', { items: [{ product_id: mug.body.id, quantity: 1 }], payment_method: 'cash', customer_name: 'Ada Park' });
  equal(made.status, 200, 'order made');
  const order = made.body;
  await openScreen(page, server, `orders/${order.id}`);
  await page.getByRole('heading', { name: `Order ${order.order_number}`, level: 1 }).waitFor();
  const card = page.locator('section', { has: page.getByRole('heading', { name: 'Shipments', exact: true }) });
  await card.getByText('Nothing shipped yet.').waitFor();
  const form = card.getByRole('form', { name: 'Shipment' });
  const errorOf = (label) => form.locator('.field', { has: page.getByLabel(label, { exact: true }) }).locator('.field-error');

  // Booking postage of nothing: the service's refusal under the postage; nothing stored.
  await form.getByLabel('Book the postage as an expense').check();
  await form.getByLabel('Postage paid with').selectOption('venmo');
  await form.getByRole('button', { name: 'Add shipment' }).click();
  await errorOf('Postage ($)').filter({ hasText: 'Cannot post a $0 postage expense.' }).waitFor();
  equal((await pageGet(page, `/api/shipments?order_id=${order.id}`)).length, 0, 'refused shipment not stored');

  await form.getByLabel('Carrier').selectOption('usps');
  await form.getByLabel('Service').fill('Ground Advantage');
  await form.getByLabel('Tracking number').fill(USPS_NUMBER);
  await form.getByLabel('Ship date').fill('2030-03-02');
  await form.getByLabel('Weight (oz)').fill('12.5');
  await form.getByLabel('Postage ($)').fill('4.50');
  await form.getByLabel('Dimensions').fill('10x8x4');
  await form.getByRole('button', { name: 'Add shipment' }).click();
  await page.getByText('Logged the USPS shipment; its postage of $4.50 is booked as an expense.').waitFor();

  const [saved] = await pageGet(page, `/api/shipments?order_id=${order.id}`);
  check(saved.tracking_url && saved.tracking_url.includes(USPS_NUMBER), `the service gives a link (${saved.tracking_url})`);
  const link = card.getByRole('link', { name: USPS_NUMBER });
  equal(await link.getAttribute('href'), saved.tracking_url, 'the link is the service\'s');
  equal(await link.getAttribute('target'), '_blank', 'opens in a new tab');
  equal(await link.getAttribute('rel'), 'noopener', 'without a handle back to this page');
  const row = card.locator(`tbody tr[data-id="${saved.id}"]`);
  equal((await row.locator('td').allTextContents()).slice(0, 7).map((t) => t.trim()).join(' | '),
    `2030-03-02 | USPS | Ground Advantage | ${USPS_NUMBER} | 12.5 | $4.50expense booked | 10x8x4`, 'the listed shipment');

  // The postage entry joins the order's entries.
  const entries = page.locator('section', { has: page.getByRole('heading', { name: 'Ledger entries' }) });
  const postage = entries.locator('tr', { hasText: 'Shipping & Postage' });
  await entries.getByText(`2030-03-02 · Postage — ${order.order_number}`).waitFor();
  check((await postage.textContent()).includes('$4.50'), 'postage debited');
  check((await entries.locator('tr', { hasText: 'Assets:Venmo' }).textContent()).includes('$4.50'), 'paid from Venmo');

  // Edit: the carrier and postage are not offered; an emptied tracking number keeps the saved one.
  await row.getByRole('button', { name: 'Edit the USPS shipment of 2030-03-02' }).click();
  await form.getByRole('heading', { name: 'Edit the shipment of 2030-03-02' }).waitFor();
  check(await form.getByLabel('Carrier').isHidden(), 'no carrier when editing');
  check(await form.getByLabel('Postage ($)').isHidden(), 'no postage when editing');
  equal(await form.getByLabel('Tracking number').inputValue(), USPS_NUMBER, 'the form holds the stored number');
  await form.getByLabel('Service').fill('Priority Mail');
  await form.getByLabel('Weight (oz)').fill('13');
  await form.getByLabel('Tracking number').fill('');
  await form.getByRole('button', { name: 'Save shipment' }).click();
  await page.getByText('Saved the shipment of 2030-03-02.').waitFor();
  const [edited] = await pageGet(page, `/api/shipments?order_id=${order.id}`);
  equal(`${edited.service} | ${edited.weight_oz} | ${edited.tracking_number} | ${edited.postage_cents} | ${edited.postage_txn_id}`,
    `Priority Mail | 13 | ${USPS_NUMBER} | 450 | ${saved.postage_txn_id}`, 'stored after the edit');
  await card.getByText('Priority Mail').waitFor();

  // A number of no carrier's form: shown, never linked.
  await form.getByRole('heading', { name: 'Add a shipment' }).waitFor();
  await form.getByLabel('Carrier').selectOption('other');
  await form.getByLabel('Tracking number').fill('LOCAL-4471');
  await form.getByLabel('Ship date').fill('2030-03-04');
  await form.getByRole('button', { name: 'Add shipment' }).click();
  await page.getByText('Logged the Other shipment.').waitFor();
  const plain = card.locator('tbody tr', { hasText: 'LOCAL-4471' });
  await plain.waitFor();
  equal(await plain.locator('a').count(), 0, 'no link for an unknown form');
  equal(await card.locator('tbody a').count(), 1, 'only the USPS number is linked');
  equal((await pageGet(page, `/api/orders/${order.id}/entries`)).entries.filter((t) => t.description.startsWith('Postage')).length, 1,
    'one postage entry');

  // The order list counts the parcels.
  await openScreen(page, server, 'orders');
  const listed = page.locator(`tr[data-number="${order.order_number}"]`);
  await listed.waitFor();
  equal((await listed.locator('td').last().textContent()).trim(), '2', 'two shipments in the list');
});
