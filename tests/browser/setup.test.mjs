// The first-run wizard for each profile: a refusal from the service shown
// under the field it concerns, then a completed setup landing in the app.
import { test, check, equal } from './harness.mjs';
import { pageGet } from './support.mjs';

async function next(page) {
  await page.click('#next');
}

// Each case walks the wizard once with one mistake, reads the message next to
// the field, corrects it and finishes.
const CASES = [
  {
    profile: 'business',
    about: { '#business_name': 'Juniper Ceramics', '#owner_name': 'June Park' },
    selects: { '#business_type': 'single_member_llc', '#creative_type': 'maker', '#business_state': 'WA' },
    rates: { '#sales_tax_rate': '25' },
    bank: 'First Harbor Bank',
    features: ['inventory', 'deadlines'],
    error: { field: 'sales_tax_rate', message: 'Sales tax rate must be between 0 and 20 percent.' },
    fix: async (page) => { await page.fill('#sales_tax_rate', '6.25%'); },
    expect: { user_profile: 'business', sales_tax_rate: '6.25', business_state: 'WA', enable_inventory: '1', enable_deadlines: '1' },
    nav: ['Accounts', 'Journal entry', 'Deadlines', 'Backups', 'Settings'],
    sidebar: 'Juniper Ceramics',
  },
  {
    profile: 'contractor',
    about: { '#business_name': 'Bright Line Electric', '#contractor_trade': 'Electrician' },
    selects: {},
    rates: { '#state_tax_rate': '4.5' },
    bank: 'Valley Credit Union',
    features: [],
    error: { field: 'business_state', message: 'State is required.' },
    fix: async (page) => { await page.selectOption('#business_state', 'TX'); },
    expect: { user_profile: 'contractor', business_state: 'TX', state_tax_rate: '4.5', enable_jobs: '1' },
    nav: ['Accounts', 'Journal entry', 'Backups', 'Settings'],
    sidebar: 'Bright Line Electric',
  },
  {
    profile: 'landlord',
    about: { '#business_name': '' },
    selects: { '#business_state': 'OR' },
    rates: {},
    bank: 'Cascade Savings',
    features: [],
    error: { field: 'owner_name', message: 'Your name is required.' },
    fix: async (page) => { await page.fill('#owner_name', 'Ruth Adler'); },
    expect: { user_profile: 'landlord', business_name: 'Ruth Adler Rentals', business_state: 'OR' },
    nav: ['Accounts', 'Journal entry', 'Backups', 'Settings'],
    sidebar: 'Ruth Adler Rentals',
  },
];

for (const c of CASES) {
  test(`setup wizard: ${c.profile} (refusal shown, then completed)`, async ({ server, page }) => {
    await page.goto(`${server.url}/`);
    equal(new URL(page.url()).pathname, '/setup', `${c.profile}: the app before setup`);
    await page.check(`input[name="user_profile"][value="${c.profile}"]`);
    await next(page);
    for (const [sel, v] of Object.entries(c.about)) await page.fill(sel, v);
    for (const [sel, v] of Object.entries(c.selects)) await page.selectOption(sel, v);
    await next(page);
    for (const [sel, v] of Object.entries(c.rates)) await page.fill(sel, v);
    await next(page);
    await page.fill('#bank_name', c.bank);
    for (const f of c.features) await page.check(`input[name="features"][value="${f}"]`);
    await next(page); // Finish setup

    const slot = page.locator(`#${c.error.field}-err`);
    await slot.waitFor({ state: 'visible' });
    equal(await slot.textContent(), c.error.message, `${c.profile}: message under ${c.error.field}`);
    const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
    equal(focused, c.error.field, `${c.profile}: focus after the refusal`);
    equal(new URL(page.url()).pathname, '/setup', `${c.profile}: still on setup after the refusal`);

    await c.fix(page);
    while (await page.locator('#next').textContent() !== 'Finish setup') await next(page);
    await Promise.all([page.waitForURL(`${server.url}/`), next(page)]);
    await page.waitForSelector('body[data-ready="1"]');
    // Every profile lands on the dashboard.
    await page.waitForSelector('main h1:has-text("Dashboard")');

    const settings = (await pageGet(page, '/api/settings')).settings;
    for (const [k, v] of Object.entries(c.expect)) equal(settings[k], v, `${c.profile}: stored ${k}`);
    const nav = await page.locator('#nav a').allTextContents();
    for (const item of c.nav) check(nav.includes(item), `${c.profile}: navigation ${JSON.stringify(nav)} lacks ${item}`);
    if (!c.nav.includes('Deadlines')) check(!nav.includes('Deadlines'), `${c.profile}: Deadlines shown without the switch`);
    check((await page.locator('#business-name').textContent()).includes(c.sidebar), `${c.profile}: sidebar names the business`);
  });
}

test('setup wizard: rate hint follows typing and the keyboard alone completes it', async ({ server, page }) => {
  await page.goto(`${server.url}/setup`);
  await page.keyboard.press('Tab'); // first radio
  await page.focus('input[name="user_profile"][value="business"]');
  await page.keyboard.press('Enter'); // submits the step: Next
  await page.locator('#business_name').waitFor({ state: 'visible' });
  await page.keyboard.type('Keyboard Goods');
  await page.selectOption('#business_type', 'sole_proprietor');
  await page.selectOption('#business_state', 'NY');
  await page.focus('#business_name');
  await page.keyboard.press('Enter');
  await page.locator('#sales_tax_rate').waitFor({ state: 'visible' });
  await page.keyboard.type('8.875 %');
  equal(await page.textContent('#sales_tax_rate-hint'), 'Saved as 8.875%.', 'rate hint');
  await page.fill('#sales_tax_rate', 'abc');
  equal(await page.textContent('#sales_tax_rate-hint'), 'Sales tax rate must be a number. You can type 6.25 or 6.25%.', 'rate hint for text');
  await page.fill('#sales_tax_rate', '8.875');
  await page.keyboard.press('Enter');
  await page.locator('#bank_name').waitFor({ state: 'visible' });
  await page.keyboard.type('Empire Bank');
  await Promise.all([page.waitForURL(`${server.url}/`), page.keyboard.press('Enter')]);
  const settings = (await pageGet(page, '/api/settings')).settings;
  equal(settings.sales_tax_rate, '8.875', 'stored rate');
});
