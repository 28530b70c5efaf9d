// The navigation: built from the screens the service announces in the page,
// grouped by area, filtered by profile and module switch; each screen loads
// only its own API.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP } from './support.mjs';

/** [area, [link texts]] for each labelled group of the main navigation. */
function navGroups(page) {
  return page.locator('#nav ul[aria-labelledby]').evaluateAll((lists) => lists.map((ul) => [
    document.getElementById(ul.getAttribute('aria-labelledby')).textContent,
    [...ul.querySelectorAll('a')].map((a) => a.textContent)]));
}

/** Loads the app afresh at `hash`; resolves with the API paths it requested until the first screen was drawn. */
async function loadApp(page, server, hash) {
  const paths = [];
  const onRequest = (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/')) paths.push(u.pathname);
  };
  await page.goto('about:blank');
  page.on('request', onRequest);
  await page.goto(`${server.url}/${hash}`);
  await page.waitForSelector('body[data-ready="1"]');
  await page.waitForSelector('main h1');
  page.off('request', onRequest);
  return paths;
}

// The API each screen may ask for when it opens; anything else is a request
// it does not need (a probe of another module, say).
const OWN_API = [
  ['dashboard', ['/api/dashboard']],
  ['accounts', ['/api/accounts']],
  ['journal', ['/api/journal']],
  ['import', ['/api/accounts', '/api/import/']],
  ['statements', ['/api/reports/']],
  ['taxes', ['/api/reports/']],
  ['deadlines', ['/api/compliance/']],
  ['mileage', ['/api/compliance/']],
  ['products', ['/api/products', '/api/inventory/', '/api/movements', '/api/fulfillment/']],
  ['materials', ['/api/materials']],
  ['orders', ['/api/orders', '/api/products', '/api/customers', '/api/shipments']],
  ['custom-orders', ['/api/custom-orders', '/api/accounts']],
  ['events', ['/api/events', '/api/products']],
  ['customers', ['/api/customers']],
  ['fulfillment', ['/api/fulfillment/', '/api/products']],
  ['expenses', ['/api/expenses', '/api/accounts']],
  ['recurring', ['/api/recurring', '/api/accounts']],
  ['receipts', ['/api/accounts']],
  ['backups', ['/api/backups']],
  ['settings', ['/api/settings', '/api/version-check', '/api/data-location']],
];

test('navigation: announced screens grouped by area, Deadlines, Products and Materials only with their switches, no probes', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: '' });
  equal((await loadApp(page, server, '')).join(' '), '/api/dashboard /api/dashboard/exceptions /api/dashboard/series', 'requests of the first load');
  equal(await page.locator('main h1').textContent(), 'Dashboard', 'the dashboard is the first screen without a hash');
  equal(JSON.stringify(await navGroups(page)), JSON.stringify([
    ['Books', ['Accounts', 'Journal entry', 'Bank import', 'Expenses', 'Recurring']],
    ['Products and orders', ['Custom orders', 'Events']],
    ['Reports', ['Dashboard', 'Statements']],
    ['Taxes and compliance', ['Taxes', 'Mileage']],
    ['Administration', ['Backups', 'Settings']],
  ]), 'groups with enable_deadlines "0" (custom orders and events have no switch)');
  const main = page.getByRole('navigation', { name: 'Main' });
  equal(await main.getByRole('list', { name: 'Books' }).getByRole('link').count(), 5, 'the Books group is a list named by its area');
  equal(await page.locator('#nav a[aria-current="page"]').textContent(), 'Dashboard', 'current screen marked');

  // A hidden screen and an unknown one both fall back to the landing screen.
  for (const hash of ['#/deadlines', '#/products', '#/materials', '#/no-such-screen']) {
    await loadApp(page, server, hash);
    await page.waitForURL(/#\/dashboard$/);
    await page.locator('main h1', { hasText: 'Dashboard' }).waitFor();
  }

  const saved = await page.evaluate(async () => (await fetch('/api/settings', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ enable_deadlines: '1', enable_inventory: '1', enable_materials: '1', enable_receipts: '1' }) })).status);
  equal(saved, 200, 'switches saved');
  for (const [id, own] of OWN_API) {
    const paths = await loadApp(page, server, `#/${id}`);
    check(paths.length > 0, `${id}: loaded nothing`);
    const foreign = paths.filter((p) => !own.some((prefix) => p.startsWith(prefix)));
    equal(foreign.join(' '), '', `${id}: requests outside its own API (all: ${paths.join(' ')})`);
  }
  equal(JSON.stringify((await navGroups(page)).map(([area]) => area)),
    JSON.stringify(['Books', 'Products and orders', 'Reports', 'Taxes and compliance', 'Administration']),
    'areas with enable_deadlines, enable_inventory and enable_materials "1"');
  equal(JSON.stringify((await navGroups(page))[1][1]), JSON.stringify(['Products', 'Materials', 'Orders', 'Custom orders', 'Customers', 'Fulfillment', 'Events']), 'the Products group');
  equal(JSON.stringify((await navGroups(page))[3][1]), JSON.stringify(['Taxes', 'Deadlines', 'Mileage']), 'the Taxes and compliance group');
});

// The front end keeps no list of screens: a different announcement, with
// areas that recur, profile lists and another switch, gives another menu.
test('navigation: follows the announcement (area order, profiles, "personal" as contractor, settings)', async ({ server, page }) => {
  await setupViaApi(page, server, BUSINESS_SETUP);
  const screens = [
    { id: 'statements', label: 'Statements', area: 'Reports', profiles: [], setting: '' },
    { id: 'accounts', label: 'Accounts', area: 'Books', profiles: ['business', 'contractor', 'landlord'], setting: '' },
    { id: 'backups', label: 'Backups', area: 'Reports', profiles: [], setting: '' },
    { id: 'journal', label: 'Journal entry', area: 'Books', profiles: ['landlord'], setting: '' },
    { id: 'import', label: 'Bank import', area: 'Books', profiles: ['contractor'], setting: '' },
    { id: 'settings', label: 'Settings', area: 'Administration', profiles: [], setting: 'enable_inventory' },
  ];
  await page.route(`${server.url}/`, async (route) => {
    const res = await route.fetch();
    const html = await res.text();
    const changed = html
      .replace('"user_profile":"business"', '"user_profile":"personal"')
      .replace(/window\.PELLIX_SCREENS = .*;<\/script>/, `window.PELLIX_SCREENS = ${JSON.stringify(screens)};</script>`);
    check(changed.includes('"user_profile":"personal"') && changed.includes('"area":"Administration","profiles":[],"setting":"enable_inventory"'),
      'the page carries both boot scripts');
    await route.fulfill({ response: res, body: changed });
  });
  await loadApp(page, server, '');
  equal(JSON.stringify(await navGroups(page)), JSON.stringify([
    ['Reports', ['Statements', 'Backups']],
    ['Books', ['Accounts', 'Bank import']],
  ]), 'groups');
  equal(await page.locator('main h1').textContent(), 'Statements', 'the first announced screen opens first');
  check((await page.locator('#business-name').textContent()).endsWith('Contractor'), 'the personal profile reads as contractor');
  await loadApp(page, server, '#/journal');
  await page.waitForURL(/#\/statements$/);
  await page.getByRole('heading', { name: /^Profit and loss, / }).waitFor();
  await page.click('#nav a:has-text("Bank import")');
  await page.getByRole('heading', { name: 'Bank import', level: 1 }).waitFor();
});
