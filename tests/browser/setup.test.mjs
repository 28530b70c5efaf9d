// The first-run wizard for each profile: Next refusing a step with every
// problem of it shown at once, a refusal from the service shown under the
// field it concerns, answers kept over a reload, Enter going forward, and a
// completed setup landing in the app with the tax facts started.
import { test, check, equal } from './harness.mjs';
import { pageGet } from './support.mjs';

async function next(page) {
  await page.click('#next');
}

/** The visible field errors of the page: { field: message }. */
function shownErrors(page) {
  return page.locator('.field-error:not([hidden])').evaluateAll((slots) =>
    Object.fromEntries(slots.map((s) => [s.id.slice(0, -4), s.textContent])));
}

async function expectErrors(page, expected, what) {
  await page.locator('.field-error:not([hidden])').first().waitFor();
  equal(JSON.stringify(await shownErrors(page)), JSON.stringify(expected), `${what}: errors shown`);
  const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
  equal(focused, Object.keys(expected)[0], `${what}: focus on the first problem`);
}

const stepHeading = (page) => page.locator('.step:not([hidden]) h2').textContent();

// Each case walks the wizard once. `mistakes` leaves answers out of the step
// named by `at`; Next there shows every problem of that step at once, and
// `fix` puts them right.
const CASES = [
  {
    profile: 'business',
    about: { '#business_name': 'Juniper Ceramics', '#owner_name': 'June Park' },
    selects: { '#business_type': 'single_member_llc', '#creative_type': 'maker', '#business_state': 'WA' },
    rates: { '#sales_tax_rate': '25', '#local_tax_rate': 'abc' },
    at: 'rates',
    errors: {
      sales_tax_rate: 'Sales tax rate must be between 0 and 20 percent.',
      local_tax_rate: 'Local tax rate must be a number. You can type 6.25 or 6.25%.',
    },
    fix: async (page) => { await page.fill('#sales_tax_rate', '0'); await page.fill('#local_tax_rate', ''); },
    bank: 'First Harbor Bank',
    features: ['inventory', 'deadlines'],
    expect: { user_profile: 'business', sales_tax_rate: '0.0', business_state: 'WA', enable_inventory: '1', enable_deadlines: '1' },
    taxFacts: { entity_type: 'single_member_llc', tax_home_state: 'WA', filing_state: 'WA', business_name: 'Juniper Ceramics' },
    nav: ['Accounts', 'Journal entry', 'Deadlines', 'Backups', 'Settings'],
    sidebar: 'Juniper Ceramics',
  },
  {
    profile: 'contractor',
    about: { '#contractor_trade': 'Electrician' },
    selects: { '#business_type': 'multi_member_llc' },
    at: 'about',
    errors: { business_name: 'Business name is required.', business_state: 'State is required.' },
    fix: async (page) => { await page.fill('#business_name', 'Bright Line Electric'); await page.selectOption('#business_state', 'TX'); },
    rates: { '#state_tax_rate': '4.5' },
    bank: 'Valley Credit Union',
    features: [],
    expect: { user_profile: 'contractor', business_state: 'TX', state_tax_rate: '4.5', enable_jobs: '1' },
    taxFacts: { entity_type: 'multi_member_llc', tax_home_state: 'TX', business_name: 'Bright Line Electric' },
    nav: ['Accounts', 'Journal entry', 'Backups', 'Settings'],
    sidebar: 'Bright Line Electric',
  },
  {
    profile: 'landlord',
    about: { '#business_name': '' },
    selects: {},
    at: 'about',
    errors: { owner_name: 'Your name is required.', business_state: 'State is required.' },
    fix: async (page) => { await page.fill('#owner_name', 'Ruth Adler'); await page.selectOption('#business_state', 'OR'); },
    rates: {},
    bank: 'Cascade Savings',
    features: [],
    expect: { user_profile: 'landlord', business_name: 'Ruth Adler Rentals', business_state: 'OR' },
    taxFacts: { entity_type: 'sole_proprietor', tax_home_state: 'OR', owner_name: 'Ruth Adler', business_name: 'Ruth Adler Rentals' },
    nav: ['Accounts', 'Journal entry', 'Backups', 'Settings'],
    sidebar: 'Ruth Adler Rentals',
  },
];

for (const c of CASES) {
  test(`setup wizard: ${c.profile} (a step's problems shown at once, then completed)`, async ({ server, page }) => {
    await page.goto(`${server.url}/`);
    equal(new URL(page.url()).pathname, '/setup', `${c.profile}: the app before setup`);
    await page.check(`input[name="user_profile"][value="${c.profile}"]`);
    await next(page);
    for (const [sel, v] of Object.entries(c.about)) await page.fill(sel, v);
    for (const [sel, v] of Object.entries(c.selects)) await page.selectOption(sel, v);
    if (c.at === 'about') {
      const heading = await stepHeading(page);
      await next(page);
      await expectErrors(page, c.errors, c.profile);
      equal(await stepHeading(page), heading, `${c.profile}: Next stays on the step`);
      await c.fix(page);
    }
    await next(page);
    for (const [sel, v] of Object.entries(c.rates)) await page.fill(sel, v);
    if (c.at === 'rates') {
      await next(page);
      await expectErrors(page, c.errors, c.profile);
      await c.fix(page);
    }
    await next(page);
    await page.fill('#bank_name', c.bank);
    for (const f of c.features) await page.check(`input[name="features"][value="${f}"]`);
    equal(await page.locator('#next').textContent(), 'Finish setup', `${c.profile}: last step`);
    await Promise.all([page.waitForURL(`${server.url}/`), next(page)]);
    await page.waitForSelector('body[data-ready="1"]');
    // Every profile lands on the dashboard.
    await page.waitForSelector('main h1:has-text("Dashboard")');

    const settings = (await pageGet(page, '/api/settings')).settings;
    for (const [k, v] of Object.entries(c.expect)) equal(settings[k], v, `${c.profile}: stored ${k}`);
    const profiles = (await pageGet(page, '/api/compliance/profiles')).profiles;
    equal(profiles.length, 1, `${c.profile}: tax facts started`);
    for (const [k, v] of Object.entries(c.taxFacts)) equal(profiles[0][k], v, `${c.profile}: tax facts ${k}`);
    const nav = await page.locator('#nav a').allTextContents();
    for (const item of c.nav) check(nav.includes(item), `${c.profile}: navigation ${JSON.stringify(nav)} lacks ${item}`);
    if (!c.nav.includes('Deadlines')) check(!nav.includes('Deadlines'), `${c.profile}: Deadlines shown without the switch`);
    check((await page.locator('#business-name').textContent()).includes(c.sidebar), `${c.profile}: sidebar names the business`);
  });
}

test('setup wizard: a refusal from the service is shown under its field on its step', async ({ server, page }) => {
  // The page checks what it can; the service is still the judge. Its answer
  // is stood in for, since the page's own check passes everything it refuses.
  await page.route('**/api/setup', (route) => route.fulfill({
    status: 400, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'Business type is required.' }),
  }));
  await page.goto(`${server.url}/setup`);
  await next(page);
  await page.fill('#business_name', 'Juniper Ceramics');
  await page.selectOption('#business_type', 'sole_proprietor');
  await page.selectOption('#business_state', 'WA');
  await next(page);
  await page.fill('#sales_tax_rate', '6.5');
  await next(page);
  await page.fill('#bank_name', 'First Harbor Bank');
  await next(page);
  await expectErrors(page, { business_type: 'Business type is required.' }, 'service refusal');
  equal(await stepHeading(page), 'About you and your business', 'the refused field’s step is open');
  equal(new URL(page.url()).pathname, '/setup', 'still on setup');
});

test('setup wizard: answers are kept over a reload, never the API keys, and forgotten once set up', async ({ server, page }) => {
  await page.goto(`${server.url}/setup`);
  await page.check('input[name="user_profile"][value="contractor"]');
  await next(page);
  await page.fill('#business_name', 'Bright Line Electric');
  await page.fill('#contractor_trade', 'Electrician');
  await page.selectOption('#business_type', 'single_member_llc');
  await page.selectOption('#business_state', 'TX');
  await next(page);
  await page.fill('#state_tax_rate', '4.5');
  await next(page);
  await page.fill('#bank_name', 'Valley Credit Union');
  await page.check('input[name="features"][value="deadlines"]');
  await page.click('.optional-keys summary');
  await page.fill('#stripe_api_key', 'sk_test_kept_out_of_storage');

  await page.reload();
  equal(await stepHeading(page), 'Your bank and extras', 'the step after the reload');
  equal(await page.inputValue('#bank_name'), 'Valley Credit Union', 'bank name kept');
  check(await page.isChecked('input[name="features"][value="deadlines"]'), 'feature kept');
  equal(await page.inputValue('#stripe_api_key'), '', 'API key not kept');
  const stored = await page.evaluate(() => JSON.stringify(sessionStorage));
  check(!stored.includes('sk_test_kept_out_of_storage'), 'the API key is in the browser’s storage');
  await page.click('#back');
  equal(await page.inputValue('#state_tax_rate'), '4.5', 'rate kept');
  equal(await page.textContent('#state_tax_rate-hint'), 'Saved as 4.5%.', 'rate hint drawn again');
  await page.click('#back');
  equal(await page.inputValue('#business_name'), 'Bright Line Electric', 'business name kept');
  equal(await page.inputValue('#business_state'), 'TX', 'state kept');
  check(await page.isVisible('#contractor_trade'), 'the contractor’s fields shown again');

  while (await page.locator('#next').textContent() !== 'Finish setup') await next(page);
  await Promise.all([page.waitForURL(`${server.url}/`), next(page)]);
  equal(await page.evaluate(() => sessionStorage.length), 0, 'answers forgotten after setup');
  const settings = (await pageGet(page, '/api/settings')).settings;
  equal(settings.enable_deadlines, '1', 'restored feature sent');
  equal(settings.business_state, 'TX', 'restored state sent');
});

test('setup wizard: the tax step says which rates are required', async ({ server, page }) => {
  await page.goto(`${server.url}/setup`);
  for (const [profile, required] of [['business', true], ['contractor', false], ['landlord', false]]) {
    await page.check(`input[name="user_profile"][value="${profile}"]`);
    equal(await page.locator('#rates-required').evaluate((el) => !el.hidden), required, `${profile}: sales tax rate said to be required`);
    equal(await page.locator('#rates-optional').evaluate((el) => !el.hidden), !required, `${profile}: rates said to be optional`);
    equal(await page.locator('#sales_tax_rate').evaluate((el) => el.getAttribute('aria-required')), required ? 'true' : null,
      `${profile}: sales tax rate marked required`);
  }
});

test('setup wizard: rate hint follows typing and the keyboard alone completes it', async ({ server, page }) => {
  await page.goto(`${server.url}/setup`);
  await page.focus('input[name="user_profile"][value="business"]');
  await page.keyboard.press('Enter'); // submits the step: Next
  await page.locator('#business_name').waitFor({ state: 'visible' });
  await page.keyboard.type('Keyboard Goods');
  await page.selectOption('#business_type', 'sole_proprietor');
  await page.selectOption('#business_state', 'NY');
  // Enter on the step's last field, a select, goes forward.
  await page.focus('#business_state');
  await page.keyboard.press('Enter');
  await page.locator('#sales_tax_rate').waitFor({ state: 'visible' });
  await page.keyboard.type('8.875 %');
  equal(await page.textContent('#sales_tax_rate-hint'), 'Saved as 8.875%.', 'rate hint');
  await page.fill('#sales_tax_rate', 'abc');
  equal(await page.textContent('#sales_tax_rate-hint'), 'Sales tax rate must be a number. You can type 6.25 or 6.25%.', 'rate hint for text');
  await page.fill('#sales_tax_rate', '0');
  equal(await page.textContent('#sales_tax_rate-hint'), 'Saved as 0%.', 'rate hint for 0');
  await page.fill('#sales_tax_rate', '8.875');
  await page.keyboard.press('Enter');
  await page.locator('#bank_name').waitFor({ state: 'visible' });
  await page.keyboard.type('Empire Bank');
  // Enter on the last check box finishes.
  await page.focus('input[name="features"][value="subscriptions"]');
  await page.keyboard.press('Space');
  await Promise.all([page.waitForURL(`${server.url}/`), page.keyboard.press('Enter')]);
  const settings = (await pageGet(page, '/api/settings')).settings;
  equal(settings.sales_tax_rate, '8.875', 'stored rate');
  equal(settings.enable_subscription_tracking, '1', 'the check box pressed');
});
