// Products: a refusal beside the form, adding a product, a purchase that
// changes on-hand and clears the low-stock mark, the price calculator, and
// archiving after confirming.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

test('products: refusal, add, low stock, purchase, price calculator, archive after confirming', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory' });
  await openScreen(page, server, 'products');
  await page.locator('#nav a', { hasText: 'Products' }).waitFor();
  await page.getByText('No active products. Add one below.').waitFor();

  // No SKU: the service's refusal under the SKU field, and nothing stored.
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Add a product' }) });
  await form.getByLabel('Product name').fill('Stoneware mug');
  await form.getByLabel('Starting quantity').fill('2');
  await form.getByLabel('Unit cost ($)').fill('4.00');
  await form.getByLabel('Sale price ($)').fill('24');
  await form.getByLabel('Reorder point').fill('5');
  await form.getByRole('button', { name: 'Add product' }).click();
  const skuError = form.locator('.field', { has: page.getByLabel('SKU') }).locator('.field-error');
  await skuError.filter({ hasText: 'SKU and Product Name are required.' }).waitFor();
  equal((await pageGet(page, '/api/products')).length, 0, 'refused product not stored');

  await form.getByLabel('SKU').fill('MUG-01');
  await form.getByRole('button', { name: 'Add product' }).click();
  await page.getByText('Added “Stoneware mug” (MUG-01).').waitFor();
  const row = page.locator('main section[aria-label="Products"] tbody tr', { hasText: 'MUG-01' });
  const cells = async () => (await row.locator('td').allTextContents()).map((t) => t.trim());
  await row.getByText('Low stock').waitFor();
  let [, , onHand, cost, price, value] = await cells();
  check(onHand.startsWith('2'), `on hand 2, got ${onHand}`);
  equal([cost, price, value].join(' '), '$4.00 $24.00 $8.00', 'cost, price and value');

  // Selling more than is on hand: the refusal under the quantity.
  await row.getByRole('button', { name: 'Record movement: Stoneware mug' }).click();
  const moves = page.locator('section', { has: page.getByRole('heading', { name: 'Record a movement' }) });
  equal(await moves.getByLabel('Product').inputValue(), String((await pageGet(page, '/api/products'))[0].id), 'product chosen');
  await moves.getByLabel('Movement').selectOption('sale');
  await moves.getByLabel('Quantity').fill('3');
  await moves.getByRole('button', { name: 'Record movement' }).click();
  await moves.locator('.field-error', { hasText: 'Not enough inventory on hand for this movement.' }).waitFor();

  // A purchase of 10: on hand 12, value $48.00, no longer low.
  await moves.getByLabel('Movement').selectOption('purchase');
  await moves.getByLabel('Quantity').fill('10');
  await moves.getByLabel('Notes').fill('Kiln batch');
  await moves.getByRole('button', { name: 'Record movement' }).click();
  await moves.getByText(/^Recorded purchase of 10 × MUG-01 on \d{4}-\d{2}-\d{2}\.$/).waitFor();
  await row.locator('td').nth(2).filter({ hasText: /^12/ }).waitFor();
  [, , onHand, , , value] = await cells();
  equal(value, '$48.00', 'inventory value after the purchase');
  equal(await row.getByText('Low stock').count(), 0, 'low-stock mark gone');
  await page.locator('section', { has: page.getByRole('heading', { name: 'Recent movements' }) })
    .locator('tr', { hasText: 'Kiln batch' }).getByText('Purchase').waitFor();

  // Price calculator: 30 minutes at $20 an hour on a $4.00 cost with a 40% margin.
  await row.getByRole('button', { name: 'Price: Stoneware mug' }).click();
  const calc = page.locator('section', { has: page.getByRole('heading', { name: 'Price calculator' }) });
  await calc.getByLabel('Minutes of work per unit').fill('30');
  await calc.getByLabel('Hourly rate ($)').fill('20');
  await calc.getByLabel('Target margin (%)').fill('40');
  await calc.getByRole('button', { name: 'Work out price' }).click();
  const calcRow = (name) => calc.locator('tr', { has: page.getByRole('rowheader', { name, exact: true }) }).locator('td');
  await calcRow('Suggested price').filter({ hasText: '$23.33' }).waitFor();
  equal((await calcRow('Total cost').textContent()).trim(), '$14.00', 'total cost');
  equal((await calcRow('Time cost').textContent()).trim(), '$10.00', 'time cost');

  // Archive: cancelling keeps it; confirming takes it off the active list.
  await row.getByRole('button', { name: 'Archive: Stoneware mug' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  equal((await pageGet(page, '/api/products'))[0].is_active, true, 'cancel archived nothing');
  await row.getByRole('button', { name: 'Archive: Stoneware mug' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Archive' }).click();
  await page.getByText('“Stoneware mug” is archived.').waitFor();
  await page.getByText('No active products. Add one below.').waitFor();
  equal((await pageGet(page, '/api/products'))[0].is_active, false, 'stored as archived');
  await page.getByLabel('Show archived products').check();
  await row.getByText('Archived', { exact: true }).waitFor();
});

test('products: editing shows the refusal beside the form and saves the change', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory' });
  const made = await page.evaluate(async () => {
    const add = (body) => fetch('/api/products', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    await add({ sku: 'CUP-01', name: 'Tea cup', sale_price: 12, unit_cost: 3 });
    return (await add({ sku: 'BOWL-01', name: 'Bowl', sale_price: 18, unit_cost: 5 })).status;
  });
  equal(made, 200, 'products made');
  await openScreen(page, server, 'products');
  const row = page.locator('main section[aria-label="Products"] tbody tr', { hasText: 'BOWL-01' });
  await row.getByRole('button', { name: 'Edit: Bowl' }).click();
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Edit BOWL-01' }) });
  equal(await form.getByLabel('Sale price ($)').inputValue(), '18.00', 'stored price filled in');
  await form.getByLabel('SKU').fill('CUP-01');
  await form.getByRole('button', { name: 'Save changes' }).click();
  await form.locator('.field-error', { hasText: 'Another product already uses that SKU.' }).waitFor();
  await form.getByLabel('SKU').fill('BOWL-02');
  await form.getByLabel('Sale price ($)').fill('19.50');
  await form.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText('Saved “Bowl” (BOWL-02).').waitFor();
  const saved = page.locator('main section[aria-label="Products"] tbody tr', { hasText: 'BOWL-02' });
  equal((await saved.locator('td').nth(4).textContent()).trim(), '$19.50', 'new price listed');
  await page.getByRole('heading', { name: 'Add a product' }).waitFor();
});
