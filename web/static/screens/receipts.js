// Receipt capture: pick, drop or photograph a receipt, let the model read it,
// review the vendor, date, payment method and lines with their suggested
// accounts, and post it as one expense entry with the file attached.
import { accountSelect } from '../lib/accounts.js';
import { get, post, fileToBase64 } from '../lib/api.js';
import { todayIso, fileSize, centsToDollarsText } from '../lib/format.js';
import { attempt, onAction, onSubmit, moneyInput, readMoney, FieldError } from '../lib/forms.js';
import { h, input, field, select, messageArea, errorSlot, screenHeader, card } from '../lib/ui.js';

const NO_KEY = /^No Anthropic API key configured/;
const METHODS = [['other', 'Other / card'], ['cash', 'Cash'], ['bank', 'Bank transfer'], ['check', 'Check'],
  ['stripe', 'Stripe'], ['square', 'Square'], ['paypal', 'PayPal'], ['venmo', 'Venmo']];

export async function render(root) {
  const msg = messageArea();
  root.append(
    screenHeader({ title: 'Receipt capture',
      intro: 'Photograph or upload a receipt or a supplier invoice. Pellix can read it for you; you check every line before anything is posted.' }),
    msg);
  const accounts = await attempt(msg, get('/api/accounts'));
  if (!accounts) return;
  const review = reviewCard(accounts);
  root.append(uploadCard(review), review);
}

// The model's dollar figure as the owner edits it.
const dollarsText = (n) => (Number.isFinite(Number(n)) ? Number(n).toFixed(2) : '');

function uploadCard(review) {
  const file = h('input', { type: 'file', name: 'receipt_file', accept: 'image/*,application/pdf', capture: 'environment' });
  const bank = moneyInput({ name: 'bank_amount', placeholder: 'Optional' });
  const status = messageArea();
  const preview = h('div', { class: 'receipt-preview' });
  const readButton = h('button', { type: 'button', class: 'primary', name: 'read', text: 'Read receipt', disabled: true });
  let stored = null;

  async function upload(chosen) {
    status.clear();
    preview.replaceChildren();
    readButton.disabled = true;
    stored = null;
    review.reset(null);
    const answer = await attempt(status, async () => post('/api/receipts/upload',
      { filename: chosen.name, file_b64: await fileToBase64(chosen) }));
    if (!answer) return;
    stored = answer.stored_filename;
    status.ok(`Uploaded ${chosen.name} (${fileSize(chosen.size)}).`);
    const url = `/receipts/${encodeURIComponent(stored)}`;
    preview.append(chosen.type.startsWith('image/')
      ? h('img', { src: url, alt: `The uploaded receipt ${chosen.name}`, style: 'max-width: 100%; max-height: 360px;' })
      : h('a', { href: url, target: '_blank', rel: 'noopener', text: `Open ${chosen.name}` }));
    readButton.disabled = false;
    review.reset(stored);
  }

  file.addEventListener('change', () => { if (file.files.length) upload(file.files[0]); });
  const section = card({ id: 'receipt-file-title', title: 'Receipt file',
    intro: 'Choose a photo or PDF, drop it here, or take a picture with your phone. JPEG, PNG, GIF, WebP, HEIC or PDF, up to 20 MB.' },
  h('div', { class: 'grid' },
    field('Receipt', file),
    field('Bank amount', bank, { hint: 'The amount on your bank statement, to compare with the receipt total.' })),
  preview, status, h('div', { class: 'actions' }, readButton));
  section.addEventListener('dragover', (e) => { e.preventDefault(); });
  section.addEventListener('drop', (e) => {
    e.preventDefault();
    const dropped = e.dataTransfer?.files?.[0];
    if (dropped) upload(dropped);
  });

  onAction(readButton, { message: status, busyText: 'Reading…', fields: [[/Bank amount|amount_cents/, bank]] }, async () => {
    const bankCents = readMoney(bank);
    try {
      const answer = await post('/api/receipts/parse', { stored_filename: stored, amount_cents: bankCents ?? 0 });
      review.fill(answer.receipt);
      const r = answer.receipt;
      const parts = [`Read ${r.line_items.length} ${r.line_items.length === 1 ? 'line' : 'lines'}. Check them before posting.`];
      if (r.bank_total !== null) parts.push(r.amount_match ? 'The total matches the bank amount.' : 'The total does not match the bank amount.');
      status.ok(parts.join(' '));
    } catch (err) {
      if (!NO_KEY.test(err.message)) throw err;
      status.error('Pellix needs an Anthropic API key to read receipts. ');
      status.append(h('a', { href: '#/settings', text: 'Add the key under Connected services in Settings' }),
        ', or type the lines below yourself.');
    }
  });
  return section;
}

function reviewCard(accounts) {
  const vendor = input({ name: 'vendor', placeholder: 'Store or supplier' });
  const date = input({ type: 'date', name: 'date', value: todayIso() });
  const method = select(METHODS, { name: 'payment_method' });
  const notes = input({ name: 'notes', placeholder: 'Invoice number, reference…' });
  const tbody = h('tbody');
  const result = messageArea();
  const lines = [];
  let stored = null;
  let seq = 0;

  function addLine({ description = '', amount = '', accountId = '' } = {}) {
    const n = ++seq;
    const line = {
      description: input({ name: `description-${n}`, 'aria-label': `Line ${n} description`, value: description }),
      amount: moneyInput({ name: `amount-${n}`, 'aria-label': `Line ${n} amount`, value: amount }),
      account: accountSelect(accounts, { placeholder: 'Choose an account…', text: (a) => `${a.code} · ${a.display_name}`,
        first: 'Expenses', attrs: { name: `account-${n}`, 'aria-label': `Line ${n} account` } }),
    };
    line.account.value = accountId === null || accountId === undefined ? '' : String(accountId);
    const remove = h('button', { type: 'button', class: 'secondary small', 'aria-label': `Remove line ${n}`, text: 'Remove' });
    line.row = h('tr', {},
      h('td', {}, line.description),
      h('td', { class: 'col-amount' }, line.amount, errorSlot(line.amount)),
      h('td', { class: 'col-account' }, line.account, errorSlot(line.account)),
      h('td', {}, remove));
    remove.addEventListener('click', () => {
      lines.splice(lines.indexOf(line), 1);
      line.row.remove();
    });
    lines.push(line);
    tbody.append(line.row);
  }

  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' },
      field('Vendor', vendor), field('Date', date, { required: true }), field('Paid with', method), field('Notes', notes)),
    h('table', { class: 'data' },
      h('caption', { text: 'Lines' }),
      h('thead', {}, h('tr', {}, h('th', { text: 'Description' }), h('th', { text: 'Amount' }),
        h('th', { text: 'Account' }), h('th', {}, h('span', { class: 'sr-only', text: 'Remove' })))),
      tbody),
    h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'secondary', text: 'Add line', onclick: () => addLine() }),
      h('button', { type: 'submit', class: 'primary', text: 'Post expense' })),
    result);

  onSubmit(form, { message: result, busyText: 'Posting…' }, async () => {
    const items = lines.map((l) => {
      const cents = readMoney(l.amount, { required: 'Type the amount of this line.', positive: 'The amount must be above zero.' });
      if (!l.account.value) throw new FieldError(l.account, 'Choose an account for this line.');
      return { description: l.description.value.trim(), amount: centsToDollarsText(cents), account_id: Number(l.account.value) };
    });
    if (!items.length) throw new Error('Add at least one line.');
    const answer = await post('/api/receipts/post-as-expense', {
      stored_filename: stored, vendor: vendor.value.trim(), date: date.value, payment_method: method.value,
      line_items: items, notes: notes.value.trim(),
    });
    result.replaceChildren();
    result.ok(`Posted as ledger entry #${answer.transaction_id}, with the receipt attached.`);
    form.querySelector('button[type="submit"]').disabled = true;
  });

  const section = card({ id: 'receipt-review-title', title: 'Review and post',
    intro: 'Each line is posted to the account you choose; the total is paid from the account of the payment method.' }, form);
  section.hidden = true;

  section.reset = (name) => {
    stored = name;
    section.hidden = !name;
    result.clear();
    form.querySelector('button[type="submit"]').disabled = false;
    vendor.value = '';
    notes.value = '';
    date.value = todayIso();
    method.value = 'other';
    lines.splice(0).forEach((l) => l.row.remove());
    seq = 0;
    if (name) addLine();
  };
  section.fill = (receipt) => {
    vendor.value = receipt.vendor || '';
    if (/^\d{4}-\d{2}-\d{2}$/.test(receipt.date || '')) date.value = receipt.date;
    const m = String(receipt.payment_method || '').toLowerCase();
    method.value = METHODS.some(([v]) => v === m) ? m : 'other';
    notes.value = receipt.notes || '';
    lines.splice(0).forEach((l) => l.row.remove());
    seq = 0;
    for (const item of receipt.line_items) {
      addLine({ description: item.description, amount: dollarsText(item.amount), accountId: item.account_id });
    }
    if (!lines.length) addLine();
    result.clear();
  };
  return section;
}
