// Mileage: found without the deadline switch, for a landlord too; the
// standard rate follows the chosen date; a trip without a rate is worth the
// standard rate; a refused trip shows its message under its field and stores
// nothing; the list, its date filter and the totals of the trips shown.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

test('mileage: log trips at the standard rate, refusals under their field, list and totals', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, user_profile: 'landlord', owner_name: 'Rosa Diaz', features: '' });
  const journalBefore = JSON.stringify(await pageGet(page, '/api/journal'));
  await openScreen(page, server, 'mileage');
  await page.locator('#nav a', { hasText: 'Mileage' }).waitFor();
  await page.getByText('No trips logged yet. Log one below.').waitFor();

  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Log a trip' }) });
  await form.getByLabel('Date').fill('2022-08-15');
  await form.getByLabel('Date').dispatchEvent('change');
  await form.getByText('Standard rate on 2022-08-15: 62.5¢ a mile.').waitFor();
  await form.getByLabel('Date').fill('2024-05-02');
  await form.getByLabel('Date').dispatchEvent('change');
  await form.getByText('Standard rate on 2024-05-02: 67¢ a mile.').waitFor();

  // Refused: no miles, then a kind of number the service cannot read.
  await form.getByRole('button', { name: 'Log trip' }).click();
  await form.locator('.field-error', { hasText: 'Mileage log miles must be greater than zero.' }).waitFor();
  await form.getByLabel('Miles').fill('ten');
  await form.getByRole('button', { name: 'Log trip' }).click();
  await form.locator('.field-error', { hasText: 'miles must be a number.' }).waitFor();
  equal((await pageGet(page, '/api/compliance/mileage')).total, 0, 'refused trips are not stored');

  // Without a rate: 100 miles at 67¢ and $4.50 of parking.
  await form.getByLabel('Miles').fill('100');
  await form.getByLabel('Kind of trip').selectOption({ label: 'Supply run' });
  await form.getByLabel('From', { exact: true }).fill('Office');
  await form.getByLabel('To', { exact: true }).fill('Hardware store');
  await form.getByLabel('Business purpose').fill('Paint for unit 2');
  await form.getByLabel('Parking and tolls ($)').fill('4.50');
  await form.getByRole('button', { name: 'Log trip' }).click();
  await page.getByText('Logged 100 miles on 2024-05-02: $71.50 deductible.').waitFor();

  // Second half of 2022, with a half cent: 3 miles at 62.5¢ is $1.875, so $1.88.
  await form.getByLabel('Date').fill('2022-08-15');
  await form.getByLabel('Miles').fill('3');
  await form.getByRole('button', { name: 'Log trip' }).click();
  await page.getByText('Logged 3 miles on 2022-08-15: $1.88 deductible.').waitFor();

  // An own rate of 50¢.
  await form.getByLabel('Date').fill('2024-06-01');
  await form.getByLabel('Miles').fill('12.5');
  await form.getByLabel('Own rate ($ a mile)').fill('0.50');
  await form.getByRole('button', { name: 'Log trip' }).click();
  await page.getByText('Logged 12.5 miles on 2024-06-01: $6.25 deductible.').waitFor();

  const stored = await pageGet(page, '/api/compliance/mileage');
  equal(stored.mileage_logs.map((t) => `${t.trip_date} ${t.purpose} ${t.rate_cents} ${t.deductible_cents} ${t.parking_tolls_cents}`).join(', '),
    '2024-06-01 business 50 625 0, 2024-05-02 supply_run 67 6700 450, 2022-08-15 business 62 188 0', 'stored trips');
  equal(JSON.stringify(await pageGet(page, '/api/journal')), journalBefore, 'trips write nothing to the books');

  const rows = page.locator('main section[aria-label="Trips"] tbody tr');
  const cells = async (row) => (await row.locator('td').allTextContents()).map((t) => t.trim());
  await rows.nth(2).waitFor();
  const supply = await cells(rows.filter({ hasText: 'Paint for unit 2' }));
  equal([supply[0], supply[2], supply[3], supply[4], supply[5]].join(' | '), '2024-05-02 | 100 | $67.00 | $4.50 | $71.50', 'a trip row');
  check(supply[1].includes('Supply run · Office → Hardware store'), `trip details: ${supply[1]}`);
  equal(await page.locator('#mileage-totals').textContent(), 'Shown: 3 trips · 115.5 miles · $79.63 deductible', 'totals of all trips');

  // The date filter keeps 2024 only, and the totals follow.
  const filter = page.getByRole('form', { name: 'Filter trips' });
  await filter.getByLabel('From', { exact: true }).fill('2024-01-01');
  await filter.getByLabel('To', { exact: true }).fill('2024-12-31');
  await filter.getByRole('button', { name: 'Show' }).click();
  await page.waitForURL(/date_from=2024-01-01/);
  await page.getByText('Shown: 2 trips · 112.5 miles · $77.75 deductible').waitFor();
  equal(await rows.count(), 2, 'two trips in 2024');
});
