// The phone app under /mobile, in a phone-sized touch browser: installable
// (manifest, icons, a worker controlling "/mobile"), a load pack from a file
// and the results pack it saves, refusals; then an event's day end to end:
// the pack from the service, records that survive a reload and a cut
// network, a send that fails offline and keeps them, and the send that
// imports them and clears the phone.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { test, check, equal, Skip } from './harness.mjs';
import { CHROMIUM, setupViaApi, BUSINESS_SETUP, pageGet } from './support.mjs';

const RECORDS_KEY = 'pellix.capture.records';

/**
 * A phone: its own Chromium with a 390×844 touch screen (the shared desktop
 * context cannot be made mobile). Resolves { page, context, pageErrors, close() }.
 */
async function openPhone() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, acceptDownloads: true,
  });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  return { page, context, pageErrors, close: () => browser.close() };
}

/**
 * Runs `fn` with a phone, failing on any uncaught error of its pages; on a
 * failure the phone's screen is saved beside the harness's screenshots.
 */
async function withPhone(fn) {
  const phone = await openPhone();
  try {
    await fn(phone);
    if (phone.pageErrors.length) throw new Error(`uncaught page errors: ${phone.pageErrors.join('; ')}`);
  } catch (err) {
    const dir = path.join(tmpdir(), 'pellix-browser-failures');
    mkdirSync(dir, { recursive: true });
    const shot = path.join(dir, 'mobile-phone.png');
    await phone.page.screenshot({ path: shot, fullPage: true }).catch(() => {});
    console.log(`    phone screenshot: ${shot}`);
    throw err;
  } finally {
    await phone.close();
  }
}

function pagePost(page, apiPath, body) {
  return page.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    return { status: r.status, body: await r.json() };
  }, [apiPath, body]);
}

function storedRecords(page) {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) || 'null'), RECORDS_KEY);
}

/** Opens the app and waits for its script to have wired the page. */
async function openApp(page, server, query = '') {
  const res = await page.goto(`${server.url}/mobile${query}`);
  await page.waitForSelector('body[data-ready="1"]');
  return res;
}

/** The day's totals as shown, "label: value" joined with " | ". */
async function totals(page) {
  return (await page.locator('#totals > div').evaluateAll((rows) => rows.map((r) => `${r.querySelector('dt').textContent}: ${r.querySelector('dd').textContent}`))).join(' | ');
}

/** The catalogue tiles as shown: "name price stock". */
async function tiles(page) {
  return (await page.locator('#catalogue .item').evaluateAll((bs) => bs.map((b) => [...b.children].map((c) => c.textContent).join(' ')))).join(' / ');
}

/** Taps a catalogue tile and records a sale (or, with `reason`, a comp) in the item sheet. */
async function record(page, name, { qty = 1, price, taxable, reason } = {}) {
  await page.locator('#catalogue .item', { hasText: name }).tap();
  const sheet = page.getByRole('dialog');
  await sheet.getByRole('heading', { name }).waitFor();
  for (let i = 1; i < qty; i += 1) await sheet.getByRole('button', { name: 'One more' }).tap();
  if (price !== undefined) await sheet.getByLabel('Price each ($)').fill(price);
  if (taxable !== undefined) await sheet.getByLabel('Taxable').setChecked(taxable);
  if (reason !== undefined) {
    await sheet.getByLabel('Giveaway reason').fill(reason);
    await sheet.getByRole('button', { name: 'Give away (comp)' }).tap();
  } else {
    await sheet.getByRole('button', { name: 'Record sale' }).tap();
  }
  await sheet.waitFor({ state: 'hidden' });
}

/** The records listed for the selected day, without their Remove buttons. */
async function listed(page) {
  return (await page.locator('#records li > span').allTextContents()).join(' / ');
}

const PACK = {
  pack_type: 'event_load',
  schema_version: 1,
  generated_at: '2026-06-01T08:00:00',
  event: { id: 7, name: 'Riverside Makers Market', event_date: '2026-06-06', location: 'Pier 3, Portland, OR' },
  tax: { mode: 'inclusive', rate_pct: 6, default_taxable: true, home_state: 'OR' },
  inventory: [
    { product_id: 11, sku: 'MUG-01', name: 'Stoneware mug', price_cents: 1060, unit_cost_cents: 400, taxable: true, is_promo_item: false, on_hand: 4 },
    { product_id: 12, sku: 'STICKER', name: 'Sticker', price_cents: 0, unit_cost_cents: 20, taxable: false, is_promo_item: true, on_hand: 50 },
  ],
};

test('mobile: installable, a pack file, refusals, records kept over a reload, the results pack saved as a file', async ({ server }) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'pellix-mobile-'));
  try {
    await withPhone(async ({ page }) => {
      await setupViaApi(page, server, { ...BUSINESS_SETUP, features: '' });

      // Installable: the manifest and its icons, and a worker that controls the page "/mobile".
      await openApp(page, server);
      const manifest = await pageGet(page, '/mobile/manifest.webmanifest');
      equal(`${manifest.name} | ${manifest.start_url} | ${manifest.display}`, 'Pellix market sales | /mobile | standalone', 'manifest');
      const pngs = manifest.icons.filter((i) => i.type === 'image/png').map((i) => i.sizes).join(' ');
      equal(pngs, '192x192 512x512', 'PNG icons');
      for (const icon of manifest.icons) {
        const got = await page.evaluate(async (src) => {
          const r = await fetch(src);
          const bytes = new Uint8Array(await r.arrayBuffer());
          const wide = (o) => ((bytes[o] << 24) | (bytes[o + 1] << 16) | (bytes[o + 2] << 8) | bytes[o + 3]) >>> 0;
          return { status: r.status, type: r.headers.get('Content-Type'), size: bytes[1] === 0x50 ? `${wide(16)}x${wide(20)}` : 'any' };
        }, icon.src);
        equal(`${got.status} ${got.type} ${got.size}`, `200 ${icon.type} ${icon.sizes}`, `icon ${icon.src}`);
      }
      const scope = await page.evaluate(async () => (await navigator.serviceWorker.ready).scope);
      equal(scope, `${server.url}/mobile`, 'the worker scope covers the page "/mobile"');
      await page.reload();
      check(await page.evaluate(() => Boolean(navigator.serviceWorker.controller)), 'the page is controlled by the worker after a reload');

      // Files that are not load packs are refused and change nothing.
      const notPack = path.join(dir, 'notes.json');
      writeFileSync(notPack, JSON.stringify({ pack_type: 'event_results' }));
      const brokenFile = path.join(dir, 'broken.json');
      writeFileSync(brokenFile, '{"pack_type": "event_lo');
      const packError = page.locator('.field', { has: page.getByLabel('Or open a pack file') }).locator('.field-error');
      for (const file of [notPack, brokenFile]) {
        await page.getByLabel('Or open a pack file').setInputFiles(file);
        await packError.filter({ hasText: 'This is not a Pellix event load pack.' }).waitFor();
        check(await page.locator('#catalogue-section').isHidden(), `no catalogue after ${path.basename(file)}`);
      }

      const packFile = path.join(dir, 'event-7-load-pack.json');
      writeFileSync(packFile, JSON.stringify(PACK, null, 2));
      await page.getByLabel('Or open a pack file').setInputFiles(packFile);
      await page.getByText('Loaded Riverside Makers Market from event-7-load-pack.json: 2 items.').waitFor();
      equal(await page.locator('#event-line').textContent(), 'Riverside Makers Market · 2026-06-06 · Pier 3, Portland, OR', 'the event shown');
      equal(await tiles(page), 'Stoneware mug $10.60 4 left / Sticker $0.00 50 left', 'catalogue with prices and stock');

      // Refusals in the item sheet, each under its field; nothing recorded.
      const sheet = page.getByRole('dialog');
      const refusals = [
        ['Quantity', '0', 'Record sale', 'Enter a whole number of 1 or more.'],
        ['Quantity', '1.5', 'Record sale', 'Enter a whole number of 1 or more.'],
        ['Price each ($)', '10.605', 'Record sale', 'Enter the price in dollars and cents, like 12.50.'],
        ['Price each ($)', '0', 'Record sale', 'This item is not a promo item: give it away as a comp, or enter the price it sold for.'],
        ['Giveaway reason', ' ', 'Give away (comp)', 'Say why it was given away.'],
      ];
      for (const [label, value, button, message] of refusals) {
        await page.locator('#catalogue .item', { hasText: 'Stoneware mug' }).tap();
        await sheet.getByLabel(label).fill(value);
        await sheet.getByRole('button', { name: button }).tap();
        const errors = await sheet.locator('.field-error:visible').allTextContents();
        equal(errors.join(' | '), message, `refusal of ${label} "${value}"`);
        await sheet.getByRole('button', { name: 'Close' }).tap();
      }
      await page.locator('#catalogue .item', { hasText: 'Stoneware mug' }).tap();
      await sheet.getByLabel('Quantity').fill('5');
      await sheet.getByText('Only 4 left by the pack.', { exact: false }).waitFor();
      await sheet.getByRole('button', { name: 'Close' }).tap();
      equal(await storedRecords(page), null, 'refused entries store nothing');

      // Records, the day's totals (6 % inside the price: 1060 → 1000 net), a reload.
      await page.getByLabel('Selling day').fill('2026-06-06');
      await record(page, 'Stoneware mug', { qty: 2 });
      await record(page, 'Sticker', { price: '0', reason: undefined });
      await record(page, 'Sticker', { qty: 3, reason: 'Kids at the booth' });
      await page.getByLabel('Amount ($)').fill('12.5');
      await page.getByLabel('Category').fill('Supplies');
      await page.getByLabel('What for').fill('Tape and bags');
      await page.getByRole('button', { name: 'Save cash out' }).tap();
      const expected = 'Sales: $21.20 | Tax in sales: $1.20 | Comps: 3 units | Cash paid out: $12.50 | Expected in the drawer: $8.70';
      equal(await totals(page), expected, 'the day\'s totals');
      await page.reload();
      await page.waitForSelector('body[data-ready="1"]');
      equal(await page.getByLabel('Selling day').inputValue(), '2026-06-06', 'the chosen day kept over a reload');
      equal(await totals(page), expected, 'the totals after a reload');
      equal(await listed(page), 'Sale: 2 × Stoneware mug at $10.60 = $21.20 / Sale: 1 × Sticker at $0.00 (not taxed) = $0.00 / '
        + 'Comp: 3 × Sticker (Kids at the booth) / Cash out: $12.50 for Supplies (Tape and bags)', 'the records after a reload');
      equal(await tiles(page), 'Stoneware mug $10.60 2 left / Sticker $0.00 46 left', 'stock less what was recorded');

      // Another event's pack is refused while these records are unsent.
      const other = path.join(dir, 'event-8-load-pack.json');
      writeFileSync(other, JSON.stringify({ ...PACK, event: { ...PACK.event, id: 8, name: 'Other fair' } }));
      await page.locator('#pack-section summary').tap();
      await page.getByLabel('Or open a pack file').setInputFiles(other);
      await packError.filter({ hasText: 'This phone still holds unsent records for another event.' }).waitFor();
      equal(await page.locator('#event-line').textContent(), 'Riverside Makers Market · 2026-06-06 · Pier 3, Portland, OR', 'the event kept');

      // A removal takes two taps.
      await page.getByLabel('Remove sale of 1 × Sticker').tap();
      equal((await storedRecords(page)).days['2026-06-06'].sales.length, 2, 'one tap removes nothing');
      await page.getByLabel('Remove sale of 1 × Sticker').tap();
      await page.getByText('Sale: 1 × Sticker', { exact: false }).waitFor({ state: 'detached' });

      // The results pack as a file: exactly the keys the import reads; the same pack id each time; nothing cleared.
      const saved = [];
      for (let i = 0; i < 2; i += 1) {
        const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Save as file' }).tap()]);
        check(/^event-7-results-\d{4}-\d{2}-\d{2}\.json$/.test(download.suggestedFilename()), `file name ${download.suggestedFilename()}`);
        saved.push(JSON.parse(readFileSync(await download.path(), 'utf8')));
      }
      const [results] = saved;
      check(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(results.pack_id), `pack id ${results.pack_id}`);
      equal(saved[1].pack_id, results.pack_id, 'the same pack id on a second save');
      equal(JSON.stringify({ ...results, pack_id: 'ID' }), JSON.stringify({
        pack_type: 'event_results',
        pack_id: 'ID',
        event_id: 7,
        tax: { mode: 'inclusive', rate_pct: 6 },
        days: [{
          date: '2026-06-06',
          sales: [{ product_id: 11, qty: 2, price_cents: 1060, taxable: true }],
          comps: [{ product_id: 12, qty: 3, reason: 'Kids at the booth' }],
        }],
        mileage: [],
        cash_out: [{ date: '2026-06-06', amount_cents: 1250, category: 'Supplies', note: 'Tape and bags' }],
      }), 'the results pack');
      equal((await storedRecords(page)).pack_id, results.pack_id, 'saving keeps the records');

      // Big touch targets at phone size.
      const small = await page.evaluate(() => [...document.querySelectorAll('button, input:not([type=checkbox]), summary')]
        .filter((el) => el.offsetParent !== null)
        .map((el) => ({ what: el.id || el.textContent.trim(), h: el.getBoundingClientRect().height, w: el.getBoundingClientRect().width }))
        .filter((b) => b.h < 44 || b.w < 44));
      equal(JSON.stringify(small), '[]', 'controls smaller than 44 px');
      check(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'no sideways scrolling at 390 px');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('mobile: a day at an event: the pack from the service, offline recording, a failed send kept, the import, a later batch kept', async ({ server }) => {
  await withPhone(async ({ page, context }) => {
    await setupViaApi(page, server, { ...BUSINESS_SETUP, features: '' });
    const probe = await page.evaluate(async () => (await fetch('/api/events/types')).status);
    if (probe === 404) throw new Skip('this service has no events API');
    const made = async (apiPath, body) => {
      const res = await pagePost(page, apiPath, body);
      equal(res.status, 200, `POST ${apiPath}`);
      return res.body;
    };
    const today = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    await made('/api/products', { sku: 'MUG-01', name: 'Stoneware mug', sale_price: 24, unit_cost: 4, starting_qty: 10 });
    await made('/api/products', { sku: 'BOWL-01', name: 'Serving bowl', sale_price: 48, unit_cost: 9, starting_qty: 3 });
    const { id: eventId } = await made('/api/events', { name: 'Harbor Craft Fair', start_date: today, venue: 'Harbor Hall', city: 'Tacoma', state: 'wa' });

    // The pack comes from the service for the event in the address.
    await openApp(page, server, `?event=${eventId}`);
    await page.getByText('Loaded Harbor Craft Fair from Pellix: 2 items.').waitFor();
    equal(await page.locator('#event-line').textContent(), `Harbor Craft Fair · ${today} · Harbor Hall, Tacoma, WA`, 'the event from its pack');
    equal(await tiles(page), 'Serving bowl $48.00 3 left / Stoneware mug $24.00 10 left', 'catalogue from the service');
    await page.evaluate(() => navigator.serviceWorker.ready);

    await record(page, 'Stoneware mug', { qty: 2 });
    await record(page, 'Serving bowl', { price: '45', taxable: false });
    await record(page, 'Stoneware mug', { reason: 'Sample for the organiser' });
    await page.getByLabel('Miles').fill('12.5');
    await page.getByLabel('Round trip (there and back)').check();
    await page.getByLabel('Destination').fill('Harbor Hall');
    await page.getByRole('button', { name: 'Save trip' }).tap();
    await page.getByLabel('Amount ($)').fill('8.50');
    await page.getByLabel('Category').fill('Parking');
    await page.getByLabel('What for').fill('Lot B');
    await page.getByRole('button', { name: 'Save cash out' }).tap();
    // 6.5 % inside 24.00 is 1.46 a mug; the bowl is not taxed.
    equal(await totals(page), 'Sales: $93.00 | Tax in sales: $2.92 | Comps: 1 unit | Cash paid out: $8.50 | Expected in the drawer: $84.50', 'totals');

    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    equal(await totals(page), 'Sales: $93.00 | Tax in sales: $2.92 | Comps: 1 unit | Cash paid out: $8.50 | Expected in the drawer: $84.50', 'totals after a reload');

    // The network cut: the app still opens from its worker and keeps recording; a send fails and keeps everything.
    await context.setOffline(true);
    const offline = await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    check(offline.fromServiceWorker(), 'the offline page came from the worker');
    await page.locator('#connection', { hasText: 'Offline' }).waitFor();
    await record(page, 'Stoneware mug');
    equal(await totals(page), 'Sales: $117.00 | Tax in sales: $4.38 | Comps: 1 unit | Cash paid out: $8.50 | Expected in the drawer: $108.50', 'totals offline');
    const beforeSend = await storedRecords(page);
    await page.getByRole('button', { name: 'Send to Pellix' }).tap();
    await page.getByText('Pellix cannot be reached. Your records stay on this phone', { exact: false }).waitFor();
    equal(JSON.stringify(await storedRecords(page)), JSON.stringify(beforeSend), 'a failed send keeps the records');
    equal((await pageGet(page, '/api/orders').catch(() => null)), null, 'really offline');

    // Back online: the send imports the day and clears the phone.
    await context.setOffline(false);
    await page.getByRole('button', { name: 'Send to Pellix' }).tap();
    await page.getByText('Pellix imported the results; the phone is cleared.').waitFor();
    await page.locator('#send-result li', { hasText: 'Orders created: 1' }).waitFor();
    equal(await storedRecords(page), null, 'the stored records are cleared');
    await page.getByText('Nothing recorded on this day yet.').waitFor();
    await page.getByText('Nothing waiting to be sent.').waitFor();
    // The pack is fetched again: the stock now reflects the import.
    await page.waitForFunction(() => document.querySelector('#catalogue').textContent.includes('6 left'));
    equal(await tiles(page), 'Serving bowl $48.00 2 left / Stoneware mug $24.00 6 left', 'stock after the import');

    const orders = await pageGet(page, '/api/orders');
    equal(orders.length, 1, 'one order for the day');
    const order = await pageGet(page, `/api/orders/${orders[0].id}`);
    equal(`${order.channel} ${order.payment_method} ${order.order_date} ${order.total_cents}`, `in_person cash ${today} 11700`, 'the cash order');
    const ev = await pageGet(page, `/api/events/${eventId}`);
    equal(ev.sales.map((s) => `${s.sale_date} ${s.channel} ${s.amount_cents} ${s.tax_cents} ${s.order_id}`).join(', '),
      `${today} cash ${11700 - 438} 438 ${order.id}`, 'the event sale');
    equal(ev.expenses.map((x) => `${x.expense_date} ${x.vendor} ${x.amount_cents}`).join(', '), `${today} Lot B 850`, 'the event expense');
    const expenses = (await pageGet(page, '/api/expenses')).expenses;
    check(expenses.some((x) => x.id === ev.expenses[0].expense_id), 'the expense is recorded');
    const trips = (await pageGet(page, '/api/compliance/mileage')).mileage_logs;
    equal(trips.map((t) => `${t.trip_date} ${t.miles}`).join(', '), `${today} 25`, 'the round trip logged at twice the miles');

    // The service takes one set of cash sales per day: a later sale of the
    // same day is skipped there, so the phone warns first and keeps it after.
    await page.locator('#catalogue .item', { hasText: 'Serving bowl' }).tap();
    await page.getByText('Pellix already has this day\'s sales and giveaways from an earlier send', { exact: false }).waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Record sale' }).tap();
    await page.getByRole('button', { name: 'Send to Pellix' }).tap();
    await page.getByText('Pellix imported the results but skipped 1 record', { exact: false }).waitFor();
    await page.locator('#send-result li', { hasText: `sales ${today} (already imported)` }).waitFor();
    equal(await listed(page), 'Sale: 1 × Serving bowl at $48.00 = $48.00Skipped by Pellix: enter by hand', 'the skipped sale stays');
    equal((await storedRecords(page)).days[today].sales.length, 1, 'the skipped sale stays stored');
    equal((await pageGet(page, '/api/orders')).length, 1, 'no second order');
  });
});
