// Expenses: the newest first, a page at a time, and a form that records one
// (date, account, how it was paid, vendor, amount, description, reference)
// as an expense and its ledger entry. A database still in the legacy
// personal mode speaks of spending and categories.
import { accountSelect } from '../lib/accounts.js';
import { get, post, withQuery } from '../lib/api.js';
import { money, moneyNode, todayIso } from '../lib/format.js';
import { attempt, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { liveRegion, pager } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, screenHeader, card } from '../lib/ui.js';

const PAGE = 50;
const METHODS = [['bank', 'Bank transfer or card'], ['cash', 'Cash'], ['check', 'Check'], ['paypal', 'PayPal'],
  ['stripe', 'Stripe'], ['square', 'Square'], ['venmo', 'Venmo'], ['other', 'Other']];

const capital = (t) => t.charAt(0).toUpperCase() + t.slice(1);

export async function render(root, ctx, { query }) {
  const msg = messageArea();
  const offset = Math.max(0, Number(query.get('offset')) || 0);
  const header = screenHeader({ title: 'Expenses', intro: 'Money the business spent, each recorded with its ledger entry.' });
  root.append(header, msg);
  const [first, accounts] = await Promise.all([
    attempt(msg, get(withQuery('/api/expenses', { limit: PAGE, offset }))),
    attempt(msg, get('/api/accounts')),
  ]);
  if (!first || !accounts) return;
  const labels = first.labels;
  if (first.is_personal) {
    header.heading.textContent = 'Spending';
    header.querySelector('p')?.replaceChildren('What you spent, each recorded with its ledger entry.');
  }

  // The first drawing uses the page already fetched; later reloads fetch again.
  let fetched = first;
  const load = () => {
    const page = fetched;
    fetched = null;
    return page || get(withQuery('/api/expenses', { limit: PAGE, offset }));
  };
  const list = liveRegion(msg, load, (data) => {
    if (!data.expenses.length) return h('p', { class: 'empty', text: `No ${labels.expenses} recorded yet. Add one below.` });
    const rows = data.expenses.map((e) => h('tr', { dataset: { id: e.id } },
      h('td', { text: e.expense_date }), h('td', { text: e.vendor || '' }), h('td', { text: e.category_label }),
      h('td', { text: e.notes || '' }), h('td', { text: e.payment_method || '' }), h('td', { class: 'num' }, moneyNode(e.amount_cents))));
    return [table(['Date', 'Vendor', capital(labels.category), 'Description', 'Paid by', ['Amount', 'num']], rows, { stack: true }),
      pager({ offset: data.offset, size: PAGE, count: data.expenses.length, total: data.total, noun: capital(labels.expenses),
        previous: 'Newer', next: 'Older', go: (o) => ctx.navigate('expenses', [], { offset: o || '' }) })];
  });
  const listCard = h('section', { class: 'card', 'aria-label': capital(labels.expenses) }, list);
  root.append(listCard, expenseForm(accounts, first, async () => { await list.reload(); }));
  await list.reload();
}

function expenseForm(accounts, { is_personal: personal, labels }, reload) {
  // Personal spending goes to expense accounts only; a business may also use cost of goods.
  const usable = accounts.filter((a) => a.account_type === 'expense' || (!personal && a.account_type === 'cogs'));
  const controls = {
    expense_date: input({ type: 'date', name: 'expense_date', value: todayIso() }),
    account_id: accountSelect(usable, { placeholder: `Choose ${personal ? 'a category' : 'an account'}…`, attrs: { name: 'account_id' } }),
    payment_method: select(METHODS, { name: 'payment_method', value: 'bank' }),
    vendor: input({ name: 'vendor', autocomplete: 'off' }),
    amount: moneyInput({ name: 'amount' }),
    description: input({ name: 'description', placeholder: 'What was it for?' }),
    reference: input({ name: 'reference', placeholder: 'Optional' }),
  };
  const result = messageArea();
  const noun = labels.expense;
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' },
      field('Date', controls.expense_date, { required: true }),
      field(capital(labels.category), controls.account_id, { required: true }),
      field('Paid by', controls.payment_method),
      field('Vendor', controls.vendor),
      field('Amount', controls.amount, { required: true }),
      field('Description', controls.description),
      field('Reference', controls.reference)),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: `Add ${noun}` })), result);

  onSubmit(form, {
    message: result, busyText: 'Saving…',
    fields: [[/^Amount|is not a valid amount/, controls.amount], [/^(Expense (category|account)|Choose a|Choose an)/, controls.account_id],
      [/^expense_date/, controls.expense_date], [/^Account not found/, controls.payment_method]],
  }, async () => {
    const cents = readMoney(controls.amount, { required: 'Amount must be greater than zero.', positive: 'Amount must be greater than zero.' });
    const body = Object.fromEntries(Object.entries(controls).map(([key, control]) => [key, control.value]));
    // The dollars as exact text: the service reads them without a float between.
    body.amount = `${Math.trunc(cents / 100)}.${String(cents % 100).padStart(2, '0')}`;
    const saved = await post('/api/expenses', body);
    controls.amount.value = '';
    controls.description.value = '';
    controls.reference.value = '';
    controls.vendor.value = '';
    await reload();
    result.ok(`Added the ${noun} of ${money(saved.expense.amount_cents)} (${saved.expense.category_label}) on ${saved.expense.expense_date}.`);
  });
  return card({ id: 'expense-form-title', title: `Add ${personal ? 'spending' : 'an expense'}` }, form);
}
