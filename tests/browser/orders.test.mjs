// Orders: refusals beside the new-order form with nothing stored, an order
// of two products with discount, shipping and tax and its running total,
// stock that follows; on one order a return (a unit scrapped, one
// restocked), a refund, cancelling and deleting, each after confirming.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

/** POSTs JSON from the page; resolves { status, body }. */
function pagePost(page, apiPath, body) {
  return page.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    return { status: r.status, body: await r.json() };
  }, [apiPath, body]);
}

/** Two products with stock (mugs 10 at $24, bowls 5 at $48); resolves { mug, bowl } ids. */
async function catalogue(page) {
  const mug = await pagePost(page, '/api/products', { sku: 'MUG-01', name: 'Stoneware mug', sale_price: 24, unit_cost: 4, starting_qty: 10 });
  const bowl = await pagePost(page, '/api/products', { sku: 'BOWL-01', name: 'Serving bowl', sale_price: 48, unit_cost: 9, starting_qty: 5 });
  equal(`${mug.status} ${bowl.status}`, '200 200', 'products made');
  return { mug: mug.body.id, bowl: bowl.body.id };
}

/** On hand by SKU, "BOWL-01:5 MUG-01:10". */
async function stock(page) {
  return (await pageGet(page, '/api/products')).map((p) => `${p.sku}:${p.on_hand}`).sort().join(' ');
}

const today = () => {
  const d = new Date();
  return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
};

/** An order made through the API, resolved as its record. */
async function makeOrder(page, items, extra = {}) {
  const res = await pagePost(page, '/api/orders', { items, payment_method: 'cash', customer_name: 'Ada Park', ...extra });
  equal(res.status, 200, `order made (${JSON.stringify(res.body)})`);
  return res.body;
}

test('orders: refusals beside the form, then two products with discount, shipping and tax; the list and stock follow', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory' });
  await catalogue(page);
  const ada = await pagePost(page, '/api/customers', { name: 'Ada Park', email: 'ada@example.com', state: 'OR' });
  equal(ada.status, 200, 'customer made');
  await openScreen(page, server, 'orders');
  await page.locator('#nav a', { hasText: /^Orders$/ }).waitFor();
  await page.getByText('No orders yet. Record one below.').waitFor();

  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Record an order' }) });
  const line1 = form.getByLabel('Product, line 1');
  equal((await line1.locator('option').allTextContents()).join(' | '),
    'Choose a product | BOWL-01 · Serving bowl (5 on hand) | MUG-01 · Stoneware mug (10 on hand)', 'products offered with on-hand');
  await line1.selectOption({ label: 'MUG-01 · Stoneware mug (10 on hand)' });
  await form.getByLabel('Quantity, line 1').fill('2');
  await form.getByRole('button', { name: 'Add a line' }).click();
  await form.getByLabel('Product, line 2').selectOption({ label: 'BOWL-01 · Serving bowl (5 on hand)' });
  await form.getByLabel('Price each, line 2').fill('45');
  await form.getByLabel('Discount ($)').fill('5');
  await form.getByLabel('Shipping charged ($)').fill('8');
  check(await form.getByLabel('Sales tax ($)').isDisabled(), 'no tax field for an order that is not taxable');
  await form.getByLabel('Is taxable').check();
  await form.getByLabel('Sales tax ($)').fill('6.37');
  // Picking a customer of the list fills in their name, e-mail and state.
  await form.getByLabel('Customer', { exact: true }).selectOption({ label: 'Ada Park · ada@example.com' });
  equal([await form.getByLabel('Customer name').inputValue(), await form.getByLabel('Customer e-mail').inputValue(),
    await form.getByLabel('Customer state').inputValue()].join(' | '), 'Ada Park | ada@example.com | OR', 'filled from the customer');
  // 2 × $24.00 + $45.00 − $5.00 + $8.00 + $6.37, shown before anything is sent.
  const total = (name) => form.locator(`dd[data-total="${name}"]`);
  equal((await total('Subtotal').textContent()).trim(), '$93.00', 'running subtotal');
  equal((await total('Total').textContent()).trim(), '$102.37', 'running total');

  // Two refusals, each under its field, and nothing stored after either.
  const errorOf = (label) => form.locator('.field', { has: page.getByLabel(label) }).locator('.field-error');
  await form.getByRole('button', { name: 'Record order' }).click();
  await errorOf('Payment method').filter({ hasText: 'Invalid payment method.' }).waitFor();
  await form.getByLabel('Payment method').selectOption('cash');
  await form.getByRole('button', { name: 'Record order' }).click();
  await errorOf('Customer state').filter({ hasText: 'Taxable orders must use customer state WA.' }).waitFor();
  check(await errorOf('Payment method').isHidden(), 'the earlier refusal is cleared');
  equal((await pageGet(page, '/api/orders')).length, 0, 'refused orders not stored');
  equal(await stock(page), 'BOWL-01:5 MUG-01:10', 'refused orders took no stock');

  // More bowls than there are: the refusal under the items.
  await form.getByLabel('Customer state').selectOption('WA');
  await form.getByLabel('Quantity, line 2').fill('6');
  await form.getByRole('button', { name: 'Record order' }).click();
  await form.locator('fieldset + .field-error', { hasText: 'Not enough inventory for BOWL-01.' }).waitFor();
  equal((await pageGet(page, '/api/orders')).length, 0, 'nothing stored');

  await form.getByLabel('Quantity, line 2').fill('1');
  await form.getByRole('button', { name: 'Record order' }).click();
  const number = `PX-${today()}-001`;
  await form.getByText(`Recorded order ${number}: $102.37.`).waitFor();
  const row = page.locator('main section[aria-label="Orders"] tbody tr', { hasText: number });
  const cells = (await row.locator('td').allTextContents()).map((t) => t.trim());
  equal(cells.slice(2).join(' | '), 'Ada Parkada@example.com | $102.37 | Completed | 0', 'listed customer with e-mail, total, status and shipments');
  equal(await stock(page), 'BOWL-01:4 MUG-01:8', 'stock went down');
  equal(await form.getByLabel('Product, line 1').locator('option', { hasText: 'MUG-01' }).textContent(),
    'MUG-01 · Stoneware mug (8 on hand)', 'the picker shows the new on-hand');
  const [stored] = await pageGet(page, '/api/orders');
  equal([stored.subtotal_cents, stored.discount_cents, stored.shipping_charged_cents, stored.sales_tax_cents, stored.customer_state].join(' '),
    '9300 500 800 637 WA', 'stored figures');
  equal(stored.items.map((i) => `${i.sku_snapshot}×${i.quantity}@${i.unit_price_cents}`).join(' '), 'MUG-01×2@2400 BOWL-01×1@4500', 'stored items');
  equal(stored.customer_id, ada.body.id, 'the order names its customer');
  equal((await pageGet(page, `/api/customers/${ada.body.id}`)).order_count, 1, 'and joins their history');

  // A second order lists first.
  await makeOrder(page, [{ product_id: stored.items[0].product_id, quantity: 1 }], { customer_name: 'Ben Ortiz' });
  await page.reload();
  await page.locator('main section[aria-label="Orders"] tbody tr').nth(1).waitFor();
  equal((await page.locator('main section[aria-label="Orders"] tbody tr td:first-child').allTextContents()).join(' '),
    `PX-${today()}-002 ${number}`, 'newest first');
});

test('orders: a return scraps one unit and restocks another; returnable quantities, stock and entries follow', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory' });
  const { mug, bowl } = await catalogue(page);
  const order = await makeOrder(page, [{ product_id: mug, quantity: 3 }, { product_id: bowl, quantity: 2 }], { shipping_charged: 7 });
  equal(await stock(page), 'BOWL-01:3 MUG-01:7', 'sold');
  await openScreen(page, server, `orders/${order.id}`);
  await page.getByRole('heading', { name: `Order ${order.order_number}`, level: 1 }).waitFor();
  const entries = page.locator('section', { has: page.getByRole('heading', { name: 'Ledger entries' }) });
  await entries.getByText(`Order ${order.order_number}`, { exact: false }).first().waitFor();
  await entries.getByText(`COGS ${order.order_number}`, { exact: false }).first().waitFor();
  const invoice = page.getByRole('link', { name: 'Invoice (PDF)' });
  // The invoice opens in a new tab; the service checks where such a request comes from, so it is followed for real.
  const [answer, tab] = await Promise.all([page.context().waitForEvent('response', (r) => r.url().endsWith(`/api/orders/${order.id}/invoice.pdf`)),
    page.waitForEvent('popup'), invoice.click()]);
  equal(`${answer.status()} ${answer.headers()['content-type']}`, '200 application/pdf', 'the invoice in a new tab');
  await tab.close();

  const ret = page.locator('section', { has: page.getByRole('heading', { name: 'Return some units' }) });
  // More mugs than were sold: refused under the lines, after confirming, and nothing changes.
  await ret.getByLabel('Units back, MUG-01').fill('4');
  await ret.getByRole('button', { name: 'Record return' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Record return' }).click();
  await ret.locator('.field-error', { hasText: 'Can\'t return 4 of MUG-01 — only 3 not yet returned.' }).waitFor();
  equal((await pageGet(page, `/api/orders/${order.id}`)).items.map((i) => i.returned_qty).join(' '), '0 0', 'nothing returned');

  await ret.getByLabel('Units back, MUG-01').fill('1');
  await ret.getByLabel('What happens to them, MUG-01').selectOption('scrap');
  await ret.getByLabel('Units back, BOWL-01').fill('1');
  await ret.getByLabel('Reason').fill('Chipped in the post');
  await ret.getByRole('button', { name: 'Record return' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Record return' }).click();
  // One mug at $24.00 and one bowl at $48.00 go back to the customer.
  await page.getByText('Return recorded: $72.00 back to the customer.').waitFor();
  const items = page.locator('section', { has: page.getByRole('heading', { name: 'Items', exact: true }) });
  const returnable = async (sku) => (await items.locator(`tr[data-sku="${sku}"] td`).nth(4).textContent()).trim();
  equal(`${await returnable('MUG-01')} ${await returnable('BOWL-01')}`, '2 1', 'returnable quantities');
  equal(await stock(page), 'BOWL-01:4 MUG-01:7', 'the scrapped mug stays out, the bowl is back');
  await entries.getByText(`Return ${order.order_number} — Chipped in the post`).first().waitFor();
  await entries.getByText(`Return COGS ${order.order_number}`).first().waitFor();
  await entries.locator('tr', { hasText: 'Spoilage' }).first().waitFor();
  check(await page.getByRole('heading', { name: 'Refund the whole order' }).count() === 0, 'no whole refund once units came back');
  equal((await pageGet(page, `/api/orders/${order.id}`)).status, 'completed', 'a partial return keeps the status');
});

test('orders: refund, mark paid, cancel and delete, each only after confirming', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory' });
  const { mug, bowl } = await catalogue(page);
  const sold = await makeOrder(page, [{ product_id: mug, quantity: 2 }]);
  const dropped = await makeOrder(page, [{ product_id: bowl, quantity: 1 }], { status: 'invoice' });
  equal(await stock(page), 'BOWL-01:4 MUG-01:8', 'sold');

  // Refund: cancelling the question changes nothing; confirming refunds and restocks.
  await openScreen(page, server, `orders/${sold.id}`);
  const refund = page.locator('section', { has: page.getByRole('heading', { name: 'Refund the whole order' }) });
  await refund.getByRole('button', { name: 'Refund order' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  equal((await pageGet(page, `/api/orders/${sold.id}`)).status, 'completed', 'not refunded without confirming');
  await refund.getByRole('button', { name: 'Refund order' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Refund' }).click();
  await page.getByText(`Refunded $48.00 on ${sold.order_number}.`).waitFor();
  await page.locator('section', { has: page.getByRole('heading', { name: 'Summary' }) }).getByText('Refunded', { exact: true }).waitFor();
  equal(await stock(page), 'BOWL-01:4 MUG-01:10', 'mugs back in stock');
  await page.locator('section', { has: page.getByRole('heading', { name: 'Ledger entries' }) })
    .locator('tr.entry', { hasText: `Refund ${sold.order_number}` }).waitFor();
  equal(await page.getByRole('button', { name: 'Cancel order' }).count(), 0, 'a refunded order cannot be cancelled');

  // Mark the invoice order paid with a reference and a date: its status and date change, no entry is written.
  await openScreen(page, server, `orders/${dropped.id}`);
  const entryCount = (await pageGet(page, `/api/orders/${dropped.id}/entries`)).entries.length;
  const paid = page.locator('section', { has: page.getByRole('heading', { name: 'Mark paid' }) });
  await paid.getByLabel('Payment reference').fill('CHK-1042');
  await paid.getByLabel('Paid on').fill('2026-01-05');
  await paid.getByRole('button', { name: 'Mark paid' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Mark paid' }).click();
  await page.getByText(`Order ${dropped.order_number} is marked paid.`).waitFor();
  const marked = await pageGet(page, `/api/orders/${dropped.id}`);
  equal(`${marked.status} ${marked.order_date} ${marked.payment_reference}`, 'completed 2026-01-05 CHK-1042', 'stored as paid');
  equal((await pageGet(page, `/api/orders/${dropped.id}/entries`)).entries.length, entryCount, 'no entry for marking paid');
  equal(await page.getByRole('heading', { name: 'Mark paid' }).count(), 0, 'a completed order is not marked paid again');

  // Cancel it: its sale leaves the books and the bowl comes back.
  await page.getByRole('button', { name: 'Cancel order' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel order' }).click();
  await page.getByText(`Order ${dropped.order_number} is cancelled.`).waitFor();
  equal((await pageGet(page, `/api/orders/${dropped.id}`)).status, 'cancelled', 'stored as cancelled');
  equal(await stock(page), 'BOWL-01:5 MUG-01:10', 'bowl back in stock');

  // Delete it: the list no longer has it; the other order stays.
  await page.getByRole('button', { name: 'Delete order' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await page.getByText(`Order ${dropped.order_number} is deleted.`).waitFor();
  await page.waitForURL(/#\/orders\?deleted=/);
  // The message shows before the list has loaded: wait for the list.
  await page.locator('main section[aria-label="Orders"] tbody tr', { hasText: sold.order_number }).waitFor();
  const numbers = await page.locator('main section[aria-label="Orders"] tbody tr td:first-child').allTextContents();
  equal(numbers.join(' '), sold.order_number, 'only the refunded order is listed');
});

test('orders: a refund whose restock fails still refunds, and the warning is shown to the owner', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory' });
  const { mug } = await catalogue(page);
  const order = await makeOrder(page, [{ product_id: mug, quantity: 1 }]);
  equal((await pagePost(page, `/api/products/${mug}`, { is_active: false })).status, 200, 'mug archived');
  await openScreen(page, server, `orders/${order.id}`);
  await page.getByRole('button', { name: 'Refund order' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Refund' }).click();
  await page.getByText(`Refunded $24.00 on ${order.order_number}.`).waitFor();
  await page.getByText('Please check: Could not restock MUG-01: Archived products cannot receive new movements.').waitFor();
  equal((await pageGet(page, `/api/orders/${order.id}`)).status, 'refunded', 'refunded all the same');
});
