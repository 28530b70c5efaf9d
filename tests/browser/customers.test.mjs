// Customers: a refusal beside the form, adding, search by phone, a
// customer's page with orders in its history (statuses as the Orders screen
// shows them), editing (an emptied field is cleared) and deleting after
// confirming, which keeps the order unlinked.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

test('customers: add, search, open, edit and delete', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory' });
  await openScreen(page, server, 'customers');
  await page.locator('#nav a', { hasText: 'Customers' }).waitFor();
  await page.getByText('No customers yet. Add one below.').waitFor();

  // No name: the service's refusal under the name field; nothing stored.
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Add a customer' }) });
  await form.getByLabel('E-mail').fill('ada@example.com');
  await form.getByRole('button', { name: 'Add customer' }).click();
  await form.locator('.field-error', { hasText: 'Customer name is required.' }).waitFor();
  equal((await pageGet(page, '/api/customers')).length, 0, 'refused customer not stored');

  await form.getByLabel('Customer name').fill('  Ada Lovelace ');
  await form.getByLabel('Phone').fill('555-0101');
  await form.getByLabel('State').fill('or');
  await form.getByRole('button', { name: 'Add customer' }).click();
  await page.getByText('Added “Ada Lovelace”.').waitFor();
  await form.getByLabel('Customer name').fill('Charles Babbage');
  await form.getByLabel('Phone').fill('555-0202');
  await form.getByRole('button', { name: 'Add customer' }).click();
  await page.getByText('Added “Charles Babbage”.').waitFor();

  const rows = page.locator('main section[aria-label="Customers"] tbody tr');
  const cells = async (row) => (await row.locator('td').allTextContents()).map((t) => t.trim());
  await rows.nth(1).waitFor();
  equal((await cells(rows.filter({ hasText: 'Ada Lovelace' }))).slice(0, 5).join(' | '),
    'Ada Lovelace | ada@example.com | OR | 0 | $0.00', 'name, e-mail, state upper-cased, orders, lifetime value');

  // Search by phone keeps only Ada.
  await page.getByRole('searchbox', { name: 'Search' }).fill('0101');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForURL(/search=0101/);
  await rows.filter({ hasText: 'Ada Lovelace' }).waitFor();
  equal(await rows.count(), 1, 'search keeps only Ada');

  // Edit: a new name, the phone emptied and so cleared.
  await rows.getByRole('button', { name: 'Edit: Ada Lovelace' }).click();
  const edit = page.locator('section', { has: page.getByRole('heading', { name: 'Edit Ada Lovelace' }) });
  equal(await edit.getByLabel('Phone').inputValue(), '555-0101', 'the form holds the stored phone');
  await edit.getByLabel('Customer name').fill('Ada King');
  await edit.getByLabel('Phone').fill('');
  await edit.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText('Saved “Ada King”.').waitFor();
  const ada = (await pageGet(page, '/api/customers')).find((c) => c.email === 'ada@example.com');
  equal(`${ada.name} | ${ada.phone} | ${ada.state}`, 'Ada King | null | OR', 'stored after the edit');

  // An order made for her joins her history and lifetime value.
  const order = await page.evaluate(async (customerId) => {
    const post = async (p, b) => (await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) })).json();
    const mug = await post('/api/products', { sku: 'MUG-01', name: 'Mug', sale_price: 24, unit_cost: 4, starting_qty: 5 });
    return post('/api/orders', { items: [{ product_id: mug.id, quantity: 2 }], payment_method: 'cash', customer_id: customerId, customer_name: 'Ada King' });
  }, ada.id);
  equal(order.customer_id, ada.id, 'order made for her');
  const waiting = await page.evaluate(async (customerId) => {
    const mug = (await (await fetch('/api/products')).json()).find((p) => p.sku === 'MUG-01');
    return (await fetch('/api/orders', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({
      items: [{ product_id: mug.id, quantity: 1 }], payment_method: 'cash', customer_id: customerId, status: 'awaiting_shipment' }) })).json();
  }, ada.id);
  equal(waiting.status, 'awaiting_shipment', 'a second order waits to be shipped');

  // Her page: contact details and the order, then delete after confirming.
  await page.goto(`${server.url}/#/customers/${ada.id}`);
  await page.getByRole('heading', { name: 'Ada King', level: 1 }).waitFor();
  const contact = page.locator('#customer-contact').locator('..');
  check((await contact.textContent()).includes('ada@example.com'), 'contact shows the e-mail');
  const history = page.locator('section', { has: page.getByRole('heading', { name: 'Order history' }) });
  await history.getByRole('link', { name: order.order_number }).waitFor();
  check((await history.textContent()).includes('$48.00'), 'the order total in her history');
  // Statuses read as on the Orders screen, not as stored.
  const waitingStatus = history.locator('tr', { hasText: waiting.order_number }).locator('.badge');
  equal(`${await waitingStatus.textContent()} ${await waitingStatus.getAttribute('class')}`, 'Awaiting shipment badge warn', 'status label and badge');
  check(!(await history.textContent()).includes('awaiting_shipment'), 'no raw status word in her history');
  await page.getByRole('button', { name: 'Delete: Ada King' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await page.getByText('“Ada King” is deleted.').waitFor();
  await page.waitForURL(/#\/customers\?deleted=/);
  equal((await pageGet(page, '/api/customers')).map((c) => c.name).join(' '), 'Charles Babbage', 'only Charles is left');
  const kept = await pageGet(page, `/api/orders/${order.id}`);
  equal(`${kept.customer_name} ${kept.customer_id}`, 'Ada King null', 'her order keeps its data and loses the link');

  // A customer that is not there: the service's message, no page.
  await page.goto(`${server.url}/#/customers/${ada.id}`);
  await page.getByText(`Customer ${ada.id} not found.`).waitFor();
});
