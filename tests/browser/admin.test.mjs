// Backups, factory reset, settings and deadlines.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

test('backups: snapshot, restore after confirming, and a factory reset back to setup', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'backups');
  await page.getByRole('button', { name: 'Take a snapshot now' }).click();
  await page.getByText(/Snapshot saved: pellix_\d{8}_\d{6}\.db\./).waitFor();
  check(await page.locator('main table tbody tr').count() >= 1, 'the snapshot is listed');

  // Restore: cancelling changes nothing; confirming restores.
  await page.getByRole('button', { name: 'Restore…' }).first().click();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  check(!(await page.getByText('Database restored.').isVisible()), 'cancel restored nothing');
  await page.getByRole('button', { name: 'Restore…' }).first().click();
  await page.getByRole('dialog').getByRole('button', { name: 'Restore' }).click();
  await page.getByText('Database restored. Restart Pellix to apply changes.').waitFor();

  // The export link downloads a ZIP (the page is the Referer the service asks for).
  const [zip] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Download full export (ZIP)' }).click()]);
  check(/^pellix-full-export-\d{8}\.zip$/.test(zip.suggestedFilename()), `export name ${zip.suggestedFilename()}`);

  // Factory reset: the confirm button waits for the exact word.
  await page.getByRole('button', { name: 'Factory reset…' }).click();
  const dialog = page.getByRole('dialog');
  const erase = dialog.getByRole('button', { name: 'Erase everything' });
  await dialog.getByLabel('Type RESET to confirm').fill('reset');
  check(await erase.isDisabled(), 'lower-case word does not enable the reset');
  await dialog.getByLabel('Type RESET to confirm').fill('RESET');
  await Promise.all([page.waitForURL(`${server.url}/setup`), erase.click()]);
  await page.getByRole('heading', { name: 'Welcome to Pellix' }).waitFor();
  await page.goto(`${server.url}/`);
  equal(new URL(page.url()).pathname, '/setup', 'the app redirects to setup after the reset');
});

test('settings: module switch shows Deadlines, refusals under their fields keep the stored values, secrets show only as set', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: '' });
  await openScreen(page, server, 'settings');
  check(!(await page.locator('#nav a', { hasText: 'Deadlines' }).count()), 'no Deadlines before the switch');
  await page.getByLabel('Tax and filing deadlines').check();
  await page.getByRole('button', { name: 'Save switches' }).click();
  await page.getByText('Switches saved.').waitFor();
  await page.locator('#nav a', { hasText: 'Deadlines' }).waitFor();

  await page.getByLabel('Sales tax rate (%)').fill('25');
  equal(await page.locator('.field', { has: page.getByLabel('Sales tax rate (%)') }).locator('.hint').textContent(),
    'Sales tax rate must be between 0 and 20 percent.', 'live rate hint');
  await page.getByRole('button', { name: 'Save tax settings' }).click();
  const salesField = page.locator('.field', { has: page.getByLabel('Sales tax rate (%)') });
  await salesField.locator('.field-error', { hasText: 'Sales tax rate must be between 0 and 20 percent.' }).waitFor();
  equal((await pageGet(page, '/api/settings')).settings.sales_tax_rate, '6.5', 'the refused rate keeps the stored one');
  check(!(await page.getByText(/^Saved:/).count()), 'no "Saved" for a refused rate');
  await page.getByLabel('Sales tax rate (%)').fill('7.25');
  await page.getByRole('button', { name: 'Save tax settings' }).click();
  await page.getByText('Saved: sales tax 7.25%').waitFor();
  check(!(await salesField.locator('.field-error').isVisible()), 'the refusal is cleared by the next save');

  await page.getByLabel('Business name').fill('  ');
  await page.getByRole('button', { name: 'Save profile' }).click();
  const nameField = page.locator('.field', { has: page.getByLabel('Business name') });
  await nameField.locator('.field-error', { hasText: 'Business name is required.' }).waitFor();
  equal((await pageGet(page, '/api/settings')).settings.business_name, 'Juniper Ceramics', 'the name is kept');

  const stripe = page.locator('form.integration', { has: page.getByRole('heading', { name: /^Stripe/ }) });
  await stripe.getByLabel(/API key/).fill('sk_test_1234567890abcdef');
  await stripe.getByRole('button', { name: 'Save Stripe' }).click();
  const saved = page.locator('form.integration', { has: page.getByRole('heading', { name: /^Stripe/ }) });
  await saved.getByText('Set', { exact: true }).waitFor();
  const html = await page.content();
  check(!html.includes('sk_test_1234567890abcdef') && !html.includes('cdef'), 'the key is never shown back');
  equal(await saved.getByLabel(/API key/).inputValue(), '', 'the key field is empty after saving');
});

const switchLabels = (page) => page.locator('fieldset.features label').allTextContents();

test('settings: module switches list only the parts this copy announces', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'settings');
  equal(JSON.stringify(await switchLabels(page)), JSON.stringify(['Inventory of products', 'Materials and supplies',
    'Materials used per product', 'Shipments', 'Receipts', 'Tax and filing deadlines']), 'switches of this copy');

  // Another announcement: the receipts screen and the orders screen only
  // (the orders screen answers to the inventory switch, and the shipping
  // switch works inside it).
  const screens = [
    { id: 'settings', label: 'Settings', area: 'Administration', profiles: [], setting: '' },
    { id: 'receipts', label: 'Receipt capture', area: 'Books', profiles: [], setting: 'enable_receipts' },
    { id: 'orders', label: 'Orders', area: 'Products and orders', profiles: ['business'], setting: 'enable_inventory' },
  ];
  await page.route(`${server.url}/`, async (route) => {
    const res = await route.fetch();
    const html = (await res.text()).replace(/window\.PELLIX_SCREENS = .*;<\/script>/, `window.PELLIX_SCREENS = ${JSON.stringify(screens)};</script>`);
    await route.fulfill({ response: res, body: html });
  });
  const before = (await pageGet(page, '/api/settings')).modules;
  await page.goto('about:blank');  // a hash change alone would not load the page again
  await openScreen(page, server, 'settings');
  equal(JSON.stringify(await switchLabels(page)), JSON.stringify(['Inventory of products', 'Shipments', 'Receipts']),
    'switches of the announced parts');
  await page.getByLabel('Receipts', { exact: true }).uncheck();
  await page.getByRole('button', { name: 'Save switches' }).click();
  await page.getByText('Switches saved.').waitFor();
  const after = (await pageGet(page, '/api/settings')).modules;
  equal(JSON.stringify(after), JSON.stringify({ ...before, enable_receipts: '0' }), 'only the listed switches are saved');
});

test('deadlines: seeded list, mark paid, archive after confirming, refusal shown', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, business_state: 'TX' });
  await openScreen(page, server, 'deadlines');
  const rows = page.locator('main section[aria-label="Deadlines"] tbody tr');
  equal(await rows.count(), 11, 'seeded federal and Texas rows');
  const first = rows.first();
  const title = (await first.locator('strong').textContent()).trim();
  await first.getByRole('button', { name: /^Mark paid/ }).click();
  await page.getByText(`“${title}” is now Paid.`).waitFor();
  const paid = page.locator('main section[aria-label="Deadlines"] tbody tr', { hasText: title });
  equal((await paid.locator('.badge').last().textContent()).trim(), 'Paid', 'status badge');

  await paid.getByRole('button', { name: /^Archive/ }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Archive' }).click();
  await page.getByText(`“${title}” is now Archived.`).waitFor();
  equal(await rows.count(), 10, 'archived row leaves the open list');

  // A deadline without a title: the service's message under the field.
  await page.getByLabel('Due date').fill('2030-01-31');
  await page.getByRole('button', { name: 'Add deadline' }).click();
  await page.locator('.field-error:has-text("Deadline title is required.")').waitFor();
  await page.getByLabel('Title').fill('Renew business license');
  await page.getByLabel('Amount due ($)').fill('75');
  await page.getByRole('button', { name: 'Add deadline' }).click();
  await page.getByText('Added “Renew business license”, due 2030-01-31.').waitFor();
  const added = page.locator('main section[aria-label="Deadlines"] tbody tr', { hasText: 'Renew business license' });
  equal((await added.locator('td.num').last().textContent()).trim(), '$75.00', 'amount due shown');
});
