// Not a test: saves a screenshot of every screen at 1280×800 and 390 px wide,
// for a person to look at. Usage: node tests/browser/screenshots.mjs PELLIX_BINARY OUT_DIR [screen ...]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, startServer, setupViaApi, BUSINESS_SETUP, openScreen } from './support.mjs';

const [binary, outDir, ...only] = process.argv.slice(2);
if (!binary || !outDir) {
  console.error('usage: node tests/browser/screenshots.mjs PELLIX_BINARY OUT_DIR [screen ...]');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
const SIZES = [['wide', { width: 1280, height: 800 }], ['phone', { width: 390, height: 844 }]];
const SCREENS = ['accounts', 'accounts/1', 'journal', 'import', 'statements/pl', 'statements/balance-sheet',
  'statements/trial-balance', 'deadlines', 'products', 'materials', 'orders', 'orders/1', 'custom-orders', 'events', 'events/1', 'customers',
  'fulfillment', 'expenses', 'recurring', 'receipts', 'mileage', 'taxes', 'dashboard', 'settings', 'backups'];

const server = await startServer(binary);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  for (const [name, size] of SIZES) {
    await page.setViewportSize(size);
    await page.goto(`${server.url}/setup`);
    await page.screenshot({ path: path.join(outDir, `setup-1-${name}.png`), fullPage: true });
    await page.click('#next');
    await page.screenshot({ path: path.join(outDir, `setup-2-${name}.png`), fullPage: true });
  }
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'deadlines,inventory,bom,receipts' });
  // A little activity so the screens have something to show.
  await page.evaluate(async () => {
    const accounts = await (await fetch('/api/accounts')).json();
    const id = (n) => accounts.find((a) => a.name === n).id;
    const post = (p, b) => fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    await post('/api/owner-equity', { kind: 'contribution', amount: '2500', asset_account: 'Assets:Bank:Checking' });
    await post('/api/journal', { date: new Date().toISOString().slice(0, 10), description: 'Clay and glazes', postings: [
      { account_id: id('Assets:Bank:Checking'), amount_cents: -12345 }, { account_id: accounts.find((a) => a.account_type === 'expense' && !a.name.startsWith('COGS')).id, amount_cents: 12345 }] });
    await post('/api/import/load-sample', { roll_dates: true }).catch(() => {});
    const product = await (await post('/api/products', { sku: 'MUG-01', name: 'Stoneware mug', unit_cost: 4, sale_price: 24, reorder_point: 5 })).json();
    await post('/api/products', { sku: 'BOWL-01', name: 'Serving bowl', unit_cost: 9, sale_price: 48, starting_qty: 12 });
    const clay = await (await post('/api/materials', { sku: 'CLAY-01', name: 'Stoneware clay', unit_of_measure: 'lb', quantity_on_hand: 40, cost_per_unit: 200, supplier: 'Clay Co' })).json();
    await post('/api/materials', { sku: 'GLZ-01', name: 'Celadon glaze', unit_of_measure: 'oz', quantity_on_hand: 16, cost_per_unit: 150 });
    await post(`/api/products/${product.id}/bom`, { components: [{ material_id: clay.id, quantity_per_unit: 1.5, waste_factor_percent: 10 }] });
    await post('/api/movements', { product_id: product.id, movement_type: 'production', quantity: 3 });
    await post('/api/orders', { items: [{ product_id: product.id, quantity: 2 }], payment_method: 'square', customer_name: 'Ada Park',
      shipping_charged: 6, is_taxable: true, customer_state: 'WA', sales_tax: 3.12, channel: 'online' });
    const event = await (await post('/api/events', { name: 'Harbor Days Market', event_type: 'craft_market', status: 'booked',
      start_date: '2031-06-14', city: 'Olympia', state: 'WA', table_fee: 75, travel_budget: 25, expected_revenue: 600 })).json();
    await post(`/api/events/${event.id}/sales`, { amount: 120, tax: 7.2, channel: 'card' });
    await post(`/api/events/${event.id}/expenses`, { amount: 75, expense_type: 'booth_fee', vendor: 'Harbor Days Association' });
    await post(`/api/events/${event.id}/inventory/${product.id}`, { qty_planned: 12, qty_packed: 10, qty_sold: 7, qty_returned: 2 });
  });
  for (const [name, size] of SIZES) {
    await page.setViewportSize(size);
    for (const s of SCREENS) {
      if (only.length && !only.some((o) => s.startsWith(o))) continue;
      await openScreen(page, server, s);
      await page.waitForTimeout(400);
      const file = path.join(outDir, `${s.replace(/\//g, '-')}-${name}.png`);
      await page.screenshot({ path: file, fullPage: name === 'phone' ? false : true });
      console.log(file);
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
