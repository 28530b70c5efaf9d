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

test('products: the bill of materials is saved whole and production consumes it', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory,bom' });
  const made = await page.evaluate(async () => {
    const add = async (path, body) => (await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json();
    await add('/api/products', { sku: 'MUG-01', name: 'Stoneware mug', sale_price: 24, unit_cost: 4 });
    await add('/api/materials', { sku: 'CLAY-01', name: 'Stoneware clay', unit_of_measure: 'lb', quantity_on_hand: 10, cost_per_unit: 200 });
    await add('/api/materials', { sku: 'GLZ-01', name: 'Celadon glaze', unit_of_measure: 'oz', quantity_on_hand: 4, cost_per_unit: 150 });
    const old = await add('/api/materials', { sku: 'OLD-01', name: 'Old slip' });
    return (await add(`/api/materials/${old.id}`, { is_active: false })).is_active;
  });
  equal(made, false, 'fixture made, one material archived');
  await openScreen(page, server, 'products');
  const row = page.locator('main section[aria-label="Products"] tbody tr', { hasText: 'MUG-01' });
  await row.getByRole('button', { name: 'Bill of materials: Stoneware mug' }).click();
  const bill = page.locator('section', { has: page.getByRole('heading', { name: 'Bill of materials' }) });
  await bill.getByRole('button', { name: 'Add a material' }).click();
  await bill.getByRole('button', { name: 'Add a material' }).click();
  const line1 = bill.getByLabel('Material, line 1');
  equal((await line1.locator('option').allTextContents()).join(' | '),
    'Choose a material | GLZ-01 · Celadon glaze | CLAY-01 · Stoneware clay', 'archived materials are not offered');
  await line1.selectOption({ label: 'CLAY-01 · Stoneware clay' });
  await bill.getByLabel('Quantity per unit, line 1').fill('1.5');
  await bill.getByLabel('Waste (%), line 1').fill('10');
  await bill.getByLabel('Material, line 2').selectOption({ label: 'CLAY-01 · Stoneware clay' });

  // The same material twice: refused, and the stored bill stays empty.
  await bill.getByRole('button', { name: 'Save bill of materials' }).click();
  await bill.getByText('A material can only appear once in a product build.').waitFor();
  const productId = (await pageGet(page, '/api/products'))[0].id;
  equal((await pageGet(page, `/api/products/${productId}/bom`)).components.length, 0, 'nothing stored');

  await bill.getByLabel('Material, line 2').selectOption({ label: 'GLZ-01 · Celadon glaze' });
  await bill.getByLabel('Quantity per unit, line 2').fill('0.5');
  // 1.5 lb × $2.00 × 1.10 + 0.5 oz × $1.50 = $3.30 + $0.75.
  equal((await bill.locator('tfoot td.num').textContent()).trim(), '$4.05', 'total shown before saving');
  await bill.getByRole('button', { name: 'Save bill of materials' }).click();
  await bill.getByText('Saved: 2 materials, $4.05 for one unit.').waitFor();

  // Producing 7 needs 11.55 lb of clay: refused beside the quantity, nothing consumed.
  await row.getByRole('button', { name: 'Record movement: Stoneware mug' }).click();
  const moves = page.locator('section', { has: page.getByRole('heading', { name: 'Record a movement' }) });
  await moves.getByLabel('Movement').selectOption('production');
  await moves.getByLabel('Quantity').fill('7');
  await moves.getByRole('button', { name: 'Record movement' }).click();
  await moves.locator('.field-error', { hasText: 'Not enough material on hand for production: CLAY-01 needs 11.55, has 10.' }).waitFor();

  // Producing 2 consumes 3.3 lb and 1 oz, and moves $8.10 into finished goods.
  await moves.getByLabel('Quantity').fill('2');
  await moves.getByRole('button', { name: 'Record movement' }).click();
  await moves.getByText(/^Recorded production of 2 × MUG-01/).waitFor();
  await row.locator('td').nth(2).filter({ hasText: /^2/ }).waitFor();
  const left = (await pageGet(page, '/api/materials')).materials.map((m) => `${m.sku}:${m.quantity_on_hand}`).join(' ');
  equal(left, 'GLZ-01:3 CLAY-01:6.7', 'materials consumed');
  const accounts = await pageGet(page, '/api/accounts');
  const cents = (name) => accounts.find((a) => a.name === name).balance_cents;
  equal(`${cents('Assets:Finished Goods Inventory')} ${cents('Assets:Raw Materials Inventory')}`, '810 -810', 'cost moved in the ledger');

  // Removing a line and saving replaces the bill whole.
  await bill.getByRole('button', { name: 'Remove line 2' }).click();
  await bill.getByRole('button', { name: 'Save bill of materials' }).click();
  await bill.getByText('Saved: 1 material, $3.30 for one unit.').waitFor();
  equal((await pageGet(page, `/api/products/${productId}/bom`)).components.map((l) => l.material_code).join(' '), 'CLAY-01', 'stored bill');
});
