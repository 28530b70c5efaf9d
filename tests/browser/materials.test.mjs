// Materials: a refusal beside the form, adding with an opening count, a
// purchase that averages the cost and reaches the ledger, a correction that
// would go below zero and one that does not, search, editing and archiving.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

const balance = async (page, name) => (await pageGet(page, '/api/accounts')).find((a) => a.name === name).balance_cents;

test('materials: add, receive a purchase, adjust, search, edit and archive', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory,bom' });
  await openScreen(page, server, 'materials');
  await page.locator('#nav a', { hasText: 'Materials' }).waitFor();
  await page.getByText('No materials yet. Add one below.').waitFor();

  // No SKU: the service's refusal under the SKU field; nothing stored.
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Add a material' }) });
  await form.getByLabel('Material name').fill('Stoneware clay');
  await form.getByLabel('Unit of measure').selectOption('lb');
  await form.getByLabel('Opening quantity').fill('10');
  await form.getByLabel('Cost per unit ($)').fill('2.00');
  await form.getByRole('button', { name: 'Add material' }).click();
  await form.locator('.field-error', { hasText: 'Material sku is required.' }).waitFor();
  equal((await pageGet(page, '/api/materials')).total, 0, 'refused material not stored');

  await form.getByLabel('SKU').fill('CLAY-01');
  await form.getByRole('button', { name: 'Add material' }).click();
  await page.getByText('Added “Stoneware clay” (CLAY-01).').waitFor();
  const row = page.locator('main section[aria-label="Materials"] tbody tr', { hasText: 'CLAY-01' });
  const cells = async () => (await row.locator('td').allTextContents()).map((t) => t.trim());
  let [, , onHand, cost, value] = await cells();
  equal([onHand, cost, value].join(' | '), '10 lb | $2.00 | $20.00', 'opening count, cost and value');
  const rawBefore = await balance(page, 'Assets:Raw Materials Inventory');
  equal(rawBefore, 0, 'an opening count writes no entry');

  // Receive 5 lb at $2.60: 15 on hand at (2000 + 1300) / 15 = $2.20, and $13.00 into raw materials.
  await row.getByRole('button', { name: 'Receive: Stoneware clay' }).click();
  const receive = page.locator('section', { has: page.getByRole('heading', { name: 'Receive a purchase' }) });
  await receive.getByLabel('Quantity received').fill('5');
  await receive.getByRole('button', { name: 'Receive purchase' }).click();
  await receive.locator('.field-error', { hasText: 'Type what one unit cost.' }).waitFor();
  await receive.getByLabel('Cost per unit ($)').fill('2.60');
  await receive.getByLabel('Reference').fill('INV-77');
  await receive.getByRole('button', { name: 'Receive purchase' }).click();
  await receive.getByText(/^Received 5 × CLAY-01\. On hand 15 at \$2\.20 each; entry #\d+ in the ledger\.$/).waitFor();
  [, , onHand, cost, value] = await cells();
  equal([onHand, cost, value].join(' | '), '15 lb | $2.20 | $33.00', 'after the purchase');
  equal(await balance(page, 'Assets:Raw Materials Inventory'), 1300, 'raw materials debited');
  equal(await balance(page, 'Assets:Bank:Checking'), -1300, 'paid from the bank');

  // A correction below zero is refused beside the field; −2.5 is kept.
  await row.getByRole('button', { name: 'Adjust: Stoneware clay' }).click();
  const adjust = page.locator('section', { has: page.getByRole('heading', { name: 'Correct a quantity' }) });
  await adjust.getByLabel('Change in quantity').fill('-20');
  await adjust.getByRole('button', { name: 'Adjust quantity' }).click();
  await adjust.locator('.field-error', { hasText: 'Quantity adjustment would make quantity_on_hand negative.' }).waitFor();
  await adjust.getByLabel('Change in quantity').fill('−2.5');
  await adjust.getByLabel('Note').fill('Dried out');
  await adjust.getByRole('button', { name: 'Adjust quantity' }).click();
  await adjust.getByText('Adjusted CLAY-01 by −2.5: 12.5 on hand.').waitFor();
  await row.locator('td').nth(2).filter({ hasText: '12.5 lb' }).waitFor();
  equal(await balance(page, 'Assets:Raw Materials Inventory'), 1300, 'a correction writes no entry');

  // A second material, then search narrows the list.
  await form.getByLabel('SKU').fill('GLZ-01');
  await form.getByLabel('Material name').fill('Celadon glaze');
  await form.getByLabel('Supplier').fill('Glaze Works');
  await form.getByRole('button', { name: 'Add material' }).click();
  await page.getByText('Added “Celadon glaze” (GLZ-01).').waitFor();
  const rows = page.locator('main section[aria-label="Materials"] tbody tr');
  await page.getByRole('searchbox', { name: 'Search' }).fill('glaze works');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForURL(/search=glaze/);
  await rows.filter({ hasText: 'GLZ-01' }).waitFor();
  equal(await rows.count(), 1, 'search keeps only the glaze');

  // Editing: a clash with the other SKU is refused beside the field.
  await rows.getByRole('button', { name: 'Edit: Celadon glaze' }).click();
  const edit = page.locator('section', { has: page.getByRole('heading', { name: 'Edit GLZ-01' }) });
  check(await edit.getByLabel('Opening quantity').isHidden(), 'no quantity field when editing');
  await edit.getByLabel('SKU').fill('CLAY-01');
  await edit.getByRole('button', { name: 'Save changes' }).click();
  await edit.locator('.field-error', { hasText: 'Another material already uses that sku.' }).waitFor();
  await edit.getByLabel('SKU').fill('GLZ-02');
  await edit.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText('Saved “Celadon glaze” (GLZ-02).').waitFor();

  // Archive after confirming; it leaves the active list.
  const glaze = rows.filter({ hasText: 'GLZ-02' });
  await glaze.getByRole('button', { name: 'Archive: Celadon glaze' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Archive' }).click();
  await page.getByText('“Celadon glaze” is archived.').waitFor();
  await page.getByText('No materials match that search.').waitFor();
  const all = await pageGet(page, '/api/materials?active_only=0');
  equal(all.materials.map((m) => `${m.sku}:${m.is_active}`).join(' '), 'GLZ-02:false CLAY-01:true', 'stored state');
});
