// Fulfillment: partners added (a refusal beside the form first), edited and
// archived; a product set up on the Products screen (a refusal under the lead
// time, nothing stored); jobs added, grouped by status, moved to fulfilled
// with the date shown, and the figures at a glance following along.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

/** The figure of the tile labelled `label`. */
async function tile(page, label) {
  const t = page.locator('.tile', { has: page.locator('.label', { hasText: new RegExp(`^${label}$`) }) });
  return (await t.locator('.value').textContent()).trim();
}

test('fulfillment: partners, a product set up on the Products screen, jobs moved to fulfilled, the summary', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'inventory' });
  await page.evaluate(async () => {
    const post = (p, b) => fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    await post('/api/products', { sku: 'MUG-01', name: 'Stoneware mug', unit_cost: 4, sale_price: 24, starting_qty: 3 });
    await post('/api/products', { sku: 'PRINT-01', name: 'Art print', unit_cost: 0, sale_price: 30, track_inventory: false });
  });
  const products = await pageGet(page, '/api/products');
  const print = products.find((p) => p.sku === 'PRINT-01');
  const mug = products.find((p) => p.sku === 'MUG-01');

  await openScreen(page, server, 'fulfillment');
  await page.locator('#nav a', { hasText: 'Fulfillment' }).waitFor();
  await page.getByText('No open work.', { exact: false }).waitFor();
  await page.getByText('No active partners. Add one below.').waitFor();

  // A partner without a name: the refusal under the name, nothing stored.
  const partnerForm = page.locator('section', { has: page.getByRole('heading', { name: 'Add a partner' }) });
  await partnerForm.getByLabel('E-mail').fill('orders@inkwell.example');
  await partnerForm.getByRole('button', { name: 'Add partner' }).click();
  await partnerForm.locator('.field-error', { hasText: 'Fulfillment profile name is required.' }).waitFor();
  equal((await pageGet(page, '/api/fulfillment/profiles?active_only=0')).profiles.length, 0, 'refused partner not stored');
  await partnerForm.getByLabel('Partner name').fill(' Inkwell Prints ');
  await partnerForm.getByLabel('Type').selectOption('print_on_demand');
  await partnerForm.getByRole('button', { name: 'Add partner' }).click();
  await page.getByText('Added “Inkwell Prints”.').waitFor();
  const partners = page.locator('section', { has: page.getByRole('heading', { name: 'Partners', exact: true }) });
  const partnerRow = partners.locator('tbody tr', { hasText: 'Inkwell Prints' });
  await partnerRow.getByText('Print on demand').waitFor();

  // Editing: a contact added, the e-mail emptied and so cleared.
  await partnerRow.getByRole('button', { name: 'Edit: Inkwell Prints' }).click();
  const partnerEdit = page.locator('section', { has: page.getByRole('heading', { name: 'Edit Inkwell Prints' }) });
  equal(await partnerEdit.getByLabel('E-mail').inputValue(), 'orders@inkwell.example', 'the form holds the stored e-mail');
  await partnerEdit.getByLabel('Contact person').fill('Rosa Diaz');
  await partnerEdit.getByLabel('E-mail').fill('');
  await partnerEdit.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText('Saved “Inkwell Prints”.').waitFor();
  const [inkwell] = (await pageGet(page, '/api/fulfillment/profiles')).profiles;
  equal(`${inkwell.name} | ${inkwell.profile_type} | ${inkwell.contact_name} | ${inkwell.email}`,
    'Inkwell Prints | print_on_demand | Rosa Diaz | null', 'stored partner');

  // The print is printed on demand by Inkwell, set up on the Products screen.
  await openScreen(page, server, 'products');
  const printRow = page.locator('main section[aria-label="Products"] tbody tr', { hasText: 'PRINT-01' });
  await printRow.getByRole('button', { name: 'Fulfillment: Art print' }).click();
  const setup = page.locator('section', { has: page.getByRole('heading', { name: 'Fulfillment', exact: true }) });
  await setup.getByText('Not saved yet: the usual answers are shown.').waitFor();
  equal(await setup.getByLabel('How it is fulfilled').inputValue(), 'self_fulfilled', 'a product without settings starts self fulfilled');
  check(await setup.getByLabel('Count its stock here').isChecked(), 'self fulfilled counts stock here');
  await setup.getByLabel('How it is fulfilled').selectOption('print_on_demand');
  check(await setup.getByLabel('Made to order').isChecked(), 'print on demand is made to order');
  check(!(await setup.getByLabel('Count its stock here').isChecked()), 'print on demand counts no stock here');
  await setup.getByLabel('Partner', { exact: true }).selectOption({ label: 'Inkwell Prints' });
  await setup.getByLabel('Partner’s SKU').fill('INK-ART-8x10');
  await setup.getByLabel('Production cost ($)').fill('7.50');
  await setup.getByLabel('Shipping ($)').fill('3');
  await setup.getByLabel('Lead time (days)').fill('-2');
  await setup.getByRole('button', { name: 'Save fulfillment' }).click();
  const leadError = setup.locator('.field', { has: page.getByLabel('Lead time (days)') }).locator('.field-error');
  await leadError.filter({ hasText: 'lead_time_days cannot be negative.' }).waitFor();
  equal((await pageGet(page, '/api/fulfillment/products?active_only=0')).products.length, 0, 'refused settings not stored');
  await setup.getByLabel('Lead time (days)').fill('5');
  await setup.getByRole('button', { name: 'Save fulfillment' }).click();
  await setup.getByText('Saved: Print on demand, $10.50 expected cost per unit.').waitFor();
  const config = await pageGet(page, `/api/fulfillment/product/${print.id}`);
  equal([config.fulfillment_mode, config.profile_id, config.external_sku, config.production_cost_cents, config.shipping_cost_cents,
    config.lead_time_days, config.requires_production, config.track_local_inventory].join(' '),
  `print_on_demand ${inkwell.id} INK-ART-8x10 750 300 5 true false`, 'stored settings');

  // Opened again, the form holds what is stored.
  await openScreen(page, server, 'products');
  await printRow.getByRole('button', { name: 'Fulfillment: Art print' }).click();
  await setup.getByText('Expected cost of one unit: $10.50.').waitFor();
  equal(await setup.getByLabel('How it is fulfilled').inputValue(), 'print_on_demand', 'stored mode shown');
  equal(await setup.getByLabel('Production cost ($)').inputValue(), '7.50', 'stored cost shown');
  equal(await setup.getByLabel('Partner', { exact: true }).inputValue(), String(inkwell.id), 'stored partner shown');

  // A job for the print: it starts with the print's way and partner; a
  // quantity that is not a whole number is refused under its field.
  await openScreen(page, server, 'fulfillment');
  const jobForm = page.locator('section', { has: page.getByRole('heading', { name: 'Add a job' }) });
  await jobForm.getByLabel('Product', { exact: true }).selectOption({ label: 'PRINT-01 · Art print' });
  equal(await jobForm.getByLabel('How it is fulfilled').inputValue(), 'print_on_demand', 'the product’s way');
  equal(await jobForm.getByLabel('Partner', { exact: true }).inputValue(), String(inkwell.id), 'the product’s partner');
  await jobForm.getByLabel('Quantity').fill('two');
  await jobForm.getByRole('button', { name: 'Add job' }).click();
  await jobForm.locator('.field-error', { hasText: 'quantity must be a whole number.' }).waitFor();
  equal((await pageGet(page, '/api/fulfillment/records')).total, 0, 'refused job not stored');
  await jobForm.getByLabel('Quantity').fill('2');
  await jobForm.getByLabel('Partner’s order number').fill('INK-5531');
  await jobForm.getByRole('button', { name: 'Add job' }).click();
  await jobForm.getByText(/^Added job \d+\.$/).waitFor();
  const mugJob = await page.evaluate(async (productId) => (await fetch('/api/fulfillment/records', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ product_id: productId, status: 'queued' }) })).json(), mug.id);
  const printJob = (await pageGet(page, `/api/fulfillment/records?product_id=${print.id}`)).records[0];
  equal(`${printJob.quantity} ${printJob.fulfillment_mode} ${printJob.profile_id} ${printJob.external_order_id} ${printJob.status}`,
    `2 print_on_demand ${inkwell.id} INK-5531 not_started`, 'stored job');

  // Open work by status, and the figures at a glance.
  await page.reload();
  await page.waitForSelector('body[data-ready="1"]');
  const jobs = page.locator('section', { has: page.getByRole('heading', { name: 'Jobs', exact: true }) });
  await jobs.getByRole('heading', { name: 'Not started (1)' }).waitFor();
  await jobs.getByRole('heading', { name: 'Queued (1)' }).waitFor();
  equal(await tile(page, 'Open jobs'), '2', 'open jobs');
  equal(await tile(page, 'Products set up'), '1', 'products set up');
  check((await page.locator('dl.summary').textContent()).includes('Print on demand 1'), 'products by way of fulfillment');

  // The print job moves to fulfilled: its date is stamped and shown.
  const printJobRow = jobs.locator(`tr[data-id="${printJob.id}"]`);
  await printJobRow.getByLabel(`New status for job ${printJob.id}`).selectOption('fulfilled');
  await printJobRow.getByRole('button', { name: `Move job ${printJob.id}` }).click();
  await page.getByText(new RegExp(`^Job ${printJob.id} is now fulfilled\\. Fulfilled on \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}\\.$`)).waitFor();
  const done = (await pageGet(page, `/api/fulfillment/records?status=fulfilled`)).records[0];
  equal(done.id, printJob.id, 'the job is stored as fulfilled');
  check(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/.test(done.fulfilled_at), `fulfilled_at stamped, got ${done.fulfilled_at}`);
  await jobs.getByRole('heading', { name: 'Not started (1)' }).waitFor({ state: 'detached' });
  equal(await tile(page, 'Open jobs'), '1', 'open jobs after the move');
  equal(await tile(page, 'Fulfilled'), '1', 'fulfilled jobs after the move');
  await jobs.getByLabel('Show').selectOption('fulfilled');
  await page.waitForURL(/status=fulfilled/);
  const shownDate = `Fulfilled ${done.fulfilled_at.replace('T', ' ').slice(0, 16)}`;
  await jobs.locator(`tr[data-id="${printJob.id}"]`).getByText(shownDate).waitFor();
  equal(await jobs.locator('tbody tr').count(), 1, 'only the fulfilled job under "Fulfilled"');

  // Back to queued keeps the date; editing with "Clear the fulfilled date" clears it.
  await jobs.locator(`tr[data-id="${printJob.id}"]`).getByLabel(`New status for job ${printJob.id}`).selectOption('queued');
  await jobs.locator(`tr[data-id="${printJob.id}"]`).getByRole('button', { name: `Move job ${printJob.id}` }).click();
  await page.getByText(`Job ${printJob.id} is now queued.`).waitFor();
  equal((await pageGet(page, `/api/fulfillment/records?product_id=${print.id}`)).records[0].fulfilled_at, done.fulfilled_at, 'date kept');
  await jobs.getByLabel('Show').selectOption('queued');
  await page.waitForURL(/status=queued/);
  await jobs.locator(`tr[data-id="${printJob.id}"]`).getByRole('button', { name: `Edit job ${printJob.id}` }).click();
  const jobEdit = page.locator('section', { has: page.getByRole('heading', { name: `Edit job ${printJob.id}` }) });
  equal(await jobEdit.getByLabel('Partner’s order number').inputValue(), 'INK-5531', 'the form holds the stored job');
  await jobEdit.getByLabel('Clear the fulfilled date').check();
  await jobEdit.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText(`Saved job ${printJob.id}.`).waitFor();
  const cleared = (await pageGet(page, `/api/fulfillment/records?product_id=${print.id}`)).records[0];
  equal(`${cleared.status} ${cleared.fulfilled_at} ${cleared.quantity}`, 'queued null 2', 'date cleared, the rest kept');
  equal(mugJob.status, 'queued', 'the mug job was queued');

  // Archiving the partner after confirming; products and jobs keep it.
  await partnerRow.getByRole('button', { name: 'Archive: Inkwell Prints' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Archive' }).click();
  await page.getByText('“Inkwell Prints” is archived.').waitFor();
  await partners.getByText('No active partners. Add one below.').waitFor();
  await partners.getByLabel('Show archived partners').check();
  await partnerRow.getByText('Archived', { exact: true }).waitFor();
  equal((await pageGet(page, `/api/fulfillment/product/${print.id}`)).profile_id, inkwell.id, 'the print keeps its partner');
});
