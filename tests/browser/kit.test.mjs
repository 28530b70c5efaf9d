// The kit's shared pieces on a phone: a table wider than the screen scrolls
// in a named region the keyboard reaches and shows that more lies beyond;
// a column of buttons has a header name; the pages have a favicon.
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen } from './support.mjs';

test('kit: a wide table at phone width is a keyboard-scrollable region with a cue', async ({ server, page }) => {
  await page.setViewportSize({ width: 390, height: 844 });
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'dashboard');
  // The kit's table, as every screen builds it, with more columns than fit.
  await page.evaluate(async () => {
    const { table, h } = await import('/static/lib/ui.js');
    const cols = ['Date', 'Description', 'Account', 'Reference', 'Memo', 'Debit', 'Credit', { hidden: 'Actions' }];
    const row = h('tr', {}, cols.map((c, i) => h('td', { text: `cell ${i} with some width` })));
    const wide = table(cols, [row], { caption: 'Wide entries' });
    wide.id = 'wide';
    const narrow = table(['Name'], [h('tr', {}, h('td', { text: 'one' }))]);
    narrow.id = 'narrow';
    document.querySelector('main').append(wide, narrow);
  });
  const wide = page.locator('#wide');
  equal(await wide.getAttribute('role'), 'region', 'region role');
  equal(await wide.getAttribute('aria-label'), 'Wide entries', 'named by its caption');
  equal(await wide.getAttribute('tabindex'), '0', 'reachable by keyboard');
  equal(await page.locator('#narrow').getAttribute('aria-label'), 'Scrollable table', 'named without a caption');
  equal(await wide.locator('th').last().textContent(), 'Actions', 'the column of buttons is named');
  await page.waitForFunction(() => document.getElementById('wide').classList.contains('more-right'));
  check(await wide.evaluate((el) => getComputedStyle(el).maskImage !== 'none'), 'no cue while more lies to the right');
  check(!(await page.locator('#narrow').evaluate((el) => el.classList.contains('more-right'))), 'cue on a table that fits');

  await wide.focus();
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.getElementById('wide').scrollLeft > 0);
  for (let i = 0; i < 100 && await wide.evaluate((el) => el.classList.contains('more-right')); i += 1) {
    await page.keyboard.press('ArrowRight');
  }
  check(!(await wide.evaluate((el) => el.classList.contains('more-right'))), 'the cue stays at the right end');
  check(await wide.evaluate((el) => el.classList.contains('overflows')), 'still known to overflow at its end');
});

test('kit: the app and the setup page have the favicon', async ({ server, page }) => {
  await page.goto(`${server.url}/setup`);
  const setupIcon = await page.locator('link[rel="icon"]').getAttribute('href');
  await setupViaApi(page, server, BUSINESS_SETUP);
  await openScreen(page, server, 'dashboard');
  const appIcon = await page.locator('link[rel="icon"]').getAttribute('href');
  equal(setupIcon, appIcon, 'one icon for both pages');
  const res = await page.evaluate(async (href) => {
    const r = await fetch(href);
    return { status: r.status, type: r.headers.get('content-type'), body: await r.text() };
  }, appIcon);
  equal(res.status, 200, 'favicon served');
  check(res.type.startsWith('image/svg+xml'), `favicon type ${res.type}`);
  check(res.body.includes('<svg'), 'favicon is an SVG');
});
