// Receipt capture against a fake Messages API of ours: upload a photo, see
// the no-key message, set the key, read the receipt, change one suggested
// account, post, and find the entry in the ledger.
import http from 'node:http';
import { test, check, equal } from './harness.mjs';
import { setupViaApi, BUSINESS_SETUP, openScreen, pageGet } from './support.mjs';

// A 1×1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const KEY = 'sk-ant-browser-test-9f8e7d';

const READ = {
  vendor: 'Craft Supply Co', date: '2026-03-14', subtotal: 47, tax: 0, total: 47, payment_method: 'cash', notes: 'INV-88',
  line_items: [
    { description: 'Vinyl roll', qty: 1, unit_price: 12, amount: 12 },
    { description: 'Sublimation paper', qty: 1, unit_price: 30, amount: 30 },
    { description: 'Shipping label', qty: 1, unit_price: 5, amount: 5 },
  ],
};

// The fake model: answers every POST with READ in a fenced text block and
// keeps what it was sent.
const seen = [];
const fake = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    seen.push({ path: req.url, headers: req.headers, body: JSON.parse(body) });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ content: [{ type: 'text', text: `\`\`\`json\n${JSON.stringify(READ)}\n\`\`\`` }] }));
  });
});
await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
fake.unref();
const FAKE_URL = `http://127.0.0.1:${fake.address().port}`;

test('receipts: upload a photo, read it with the model, change an account, post the entry', async ({ server, page }) => {
  await setupViaApi(page, server, { ...BUSINESS_SETUP, features: 'receipts' });
  const accounts = await pageGet(page, '/api/accounts');
  const ids = Object.fromEntries(accounts.map((a) => [a.name, a.id]));
  await openScreen(page, server, 'receipts');
  equal(await page.locator('main h1').textContent(), 'Receipt capture', 'screen title');
  const picker = page.getByLabel('Receipt', { exact: true });
  equal(await picker.getAttribute('capture'), 'environment', 'the phone camera is offered');
  equal(await picker.getAttribute('accept'), 'image/*,application/pdf', 'receipt types only');

  await picker.setInputFiles({ name: 'Till slip.PNG', mimeType: 'image/png', buffer: PNG });
  await page.getByText(/Uploaded Till slip\.PNG/).waitFor();
  const preview = page.locator('.receipt-preview img');
  await preview.waitFor();
  check(await preview.evaluate((img) => img.complete && img.naturalWidth === 1), 'the preview shows the uploaded image');

  // No key yet: a clear message with the way to the integrations, nothing sent.
  await page.getByRole('button', { name: 'Read receipt' }).click();
  const link = page.getByRole('link', { name: /Add the key under Connected services/ });
  await link.waitFor();
  equal(await link.getAttribute('href'), '#/settings', 'link to the integrations');
  equal(seen.length, 0, 'requests to the model without a key');

  const saved = await page.evaluate(async (key) => {
    const r = await fetch('/api/integrations/anthropic', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ enabled: true, secret_config: { api_key: key } }) });
    return r.status;
  }, KEY);
  equal(saved, 200, 'key saved');

  await page.getByRole('button', { name: 'Read receipt' }).click();
  await page.getByText('Read 3 lines. Check them before posting.').waitFor();
  equal(seen.length, 1, 'requests to the model');
  equal(seen[0].path, '/v1/messages', 'path');
  equal(seen[0].headers['x-api-key'], KEY, 'key header');
  equal(seen[0].body.messages[0].content[0].source.media_type, 'image/png', 'media type');
  equal(seen[0].body.messages[0].content[0].source.data, PNG.toString('base64'), 'the uploaded bytes were sent');

  equal(await page.getByLabel('Vendor').inputValue(), 'Craft Supply Co', 'vendor read');
  equal(await page.getByLabel('Date').inputValue(), '2026-03-14', 'date read');
  equal(await page.getByLabel('Paid with').inputValue(), 'cash', 'payment method read');
  const raw = String(ids['Expenses:Raw Materials']);
  for (const n of [1, 2, 3]) {
    equal(await page.getByLabel(`Line ${n} account`).inputValue(), raw, `line ${n} suggested Raw Materials`);
  }
  equal(await page.getByLabel('Line 3 amount').inputValue(), '5.00', 'line 3 amount');
  await page.getByLabel('Line 3 account').selectOption(String(ids['Expenses:Shipping & Postage']));

  await page.getByRole('button', { name: 'Post expense' }).click();
  const posted = page.getByText(/Posted as ledger entry #(\d+), with the receipt attached\./);
  await posted.waitFor();
  const txnId = Number(/#(\d+)/.exec(await posted.textContent())[1]);

  const ledger = await pageGet(page, '/api/ledger');
  const txn = ledger.transactions.find((t) => t.id === txnId);
  check(txn, `entry ${txnId} in the ledger`);
  equal(txn.description, 'Receipt: Craft Supply Co', 'description');
  equal(txn.source_module, 'receipt_expense', 'source module');
  const lines = Object.fromEntries(txn.postings.map((p) => [p.account_name, p.amount_cents]));
  equal(lines['Expenses:Raw Materials'], 4200, 'raw materials debit');
  equal(lines['Expenses:Shipping & Postage'], 500, 'shipping debit after the change');
  equal(lines['Assets:Cash'], -4700, 'paid in cash');
  const receipts = await pageGet(page, `/api/receipts?transaction_id=${txnId}`);
  equal(receipts.length, 1, 'receipt attached');
  check(receipts[0].exists && receipts[0].file_path.endsWith('_Till_slip.png'), `stored file ${receipts[0].file_path}`);
}, { env: { PELLIX_ANTHROPIC_BASE_URL: FAKE_URL } });
