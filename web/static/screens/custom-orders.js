// Custom orders: commissions from quote to completion. The list by status and
// a form for a new quote; one order's page (#/custom-orders/{id}) with its
// figures, its details and stage, a deposit received, completion (the
// deposits become income and the balance is collected), cancellation with
// the deposit refunded or forfeited, and the money history. Deposits are
// held as a liability until the order is completed or the deposit forfeited.
import { get, post, withQuery } from '../lib/api.js';
import { accountSelect } from '../lib/accounts.js';
import { money, moneyNode, todayIso } from '../lib/format.js';
import { FieldError, onAction, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { liveRegion } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, screenHeader, card, checkLabel } from '../lib/ui.js';

const STATUSES = [['quote', 'Quote'], ['confirmed', 'Confirmed'], ['in_progress', 'In progress'], ['ready', 'Ready'],
  ['completed', 'Completed'], ['cancelled', 'Cancelled']];
const OPEN_STATUSES = STATUSES.slice(0, 4);
const STATUS_BADGE = { quote: 'info', confirmed: 'info', in_progress: 'warn', ready: 'warn', completed: 'ok', cancelled: 'bad' };
const EVENTS = { deposit: 'Deposit received', earn_deposit: 'Deposit earned', balance_collected: 'Balance collected',
  deposit_refunded: 'Deposit refunded', deposit_forfeited: 'Deposit forfeited' };
const label = (list, key) => list.find(([k]) => k === key)?.[1] || key;
const statusBadge = (s) => h('span', { class: `badge ${STATUS_BADGE[s] || ''}`.trim(), text: label(STATUSES, s) });
const isClosed = (o) => o.status === 'completed' || o.status === 'cancelled';
const ACCOUNT_REFUSAL = /^(payment_account|refund_account) is required|^Account ".*" not found/;

export async function render(root, ctx, { rest, query }) {
  if (rest.length) return renderOrder(root, ctx, rest[0]);
  return renderList(root, ctx, query);
}

async function renderList(root, ctx, query) {
  const msg = messageArea();
  const shown = query.get('status') || (query.get('active_only') ? 'open' : '');
  const filter = select([['', 'All'], ['open', 'Open (not completed or cancelled)'], ...STATUSES], { name: 'status', value: shown });
  filter.addEventListener('change', () => ctx.navigate('custom-orders', [],
    filter.value === 'open' ? { active_only: '1' } : { status: filter.value }));
  const toolbar = h('div', { class: 'toolbar', role: 'search', 'aria-label': 'Filter custom orders' }, field('Status', filter));

  const list = liveRegion(msg, () => get(withQuery('/api/custom-orders',
    shown === 'open' ? { active_only: '1' } : { status: shown })), ({ orders }) => {
    if (!orders.length) {
      return h('p', { class: 'empty', text: shown ? 'No custom orders with that status.' : 'No custom orders yet. Write a quote below.' });
    }
    return table(['Client', 'Description', 'Due', ['Total', 'num'], ['Paid', 'num'], ['Outstanding', 'num'], 'Status'],
      orders.map((o) => h('tr', { dataset: { id: o.id } },
        h('td', {}, h('a', { href: `#/custom-orders/${o.id}`, text: o.client_name })),
        h('td', { text: o.description }), h('td', { text: o.due_date || '' }),
        h('td', { class: 'num' }, moneyNode(o.total_price_cents)), h('td', { class: 'num' }, moneyNode(o.total_paid_cents)),
        h('td', { class: 'num' }, moneyNode(o.outstanding_cents)), h('td', {}, statusBadge(o.status)))), { stack: true });
  });
  root.append(screenHeader({ title: 'Custom orders',
    intro: 'Commissions and made-to-order work, from quote to completion. Deposits are held as owed to the client until the work is done.' }),
  msg, toolbar, h('section', { class: 'card', 'aria-label': 'Custom orders' }, list), newOrderCard(ctx, () => list.reload()));
  await list.reload();
}

function newOrderCard(ctx, reload) {
  const c = {
    name: input({ name: 'client_name', autocomplete: 'off' }), email: input({ type: 'email', name: 'client_email' }),
    description: h('textarea', { name: 'description', rows: 2 }),
    total: moneyInput({ name: 'total_price' }), deposit: moneyInput({ name: 'deposit' }),
    date: input({ type: 'date', name: 'order_date', value: todayIso() }), due: input({ type: 'date', name: 'due_date' }),
    notes: h('textarea', { name: 'notes', rows: 2 }),
  };
  const result = messageArea();
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' },
      field('Client name', c.name, { required: true }), field('Client e-mail', c.email),
      field('What is made', c.description, { required: true, wide: true }),
      field('Agreed price ($)', c.total), field('Agreed deposit ($)', c.deposit, { hint: 'What you ask up front; record it when it arrives.' }),
      field('Order date', c.date), field('Due date', c.due), field('Notes', c.notes, { wide: true })),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save quote' })), result);
  onSubmit(form, {
    message: result, busyText: 'Saving…',
    fields: [[/^client_name/, c.name], [/^description/, c.description], [/^Deposit cannot exceed/, c.deposit]],
  }, async () => {
    const body = {
      client_name: c.name.value, client_email: c.email.value, description: c.description.value,
      total_price_cents: readMoney(c.total, { nonNegative: 'The price cannot be negative.' }) ?? 0,
      deposit_cents: readMoney(c.deposit, { nonNegative: 'The deposit cannot be negative.' }) ?? 0,
      order_date: c.date.value, due_date: c.due.value, notes: c.notes.value,
    };
    const saved = await post('/api/custom-orders', body);
    for (const el of [c.name, c.email, c.description, c.total, c.deposit, c.due, c.notes]) el.value = '';
    c.date.value = todayIso();
    await reload();
    result.ok(`Saved the quote for ${saved.client_name}: ${money(saved.total_price_cents)}.`);
    result.append(' ', h('a', { href: `#/custom-orders/${saved.id}`, text: 'Open it' }));
  });
  return card({ id: 'new-custom-order', title: 'Write a quote', intro: 'A new custom order starts as a quote; the first deposit confirms it.' }, form);
}

// ---- one custom order ------------------------------------------------------

async function renderOrder(root, ctx, rawId) {
  const msg = messageArea();
  const id = Number(rawId);
  const header = screenHeader({ title: 'Custom order' });
  root.append(h('p', {}, h('a', { href: '#/custom-orders', text: '← All custom orders' })), header, msg);
  if (!Number.isInteger(id) || id <= 0) {
    msg.error('There is no such custom order.');
    return;
  }
  const body = liveRegion(msg, () => Promise.all([get(`/api/custom-orders/${id}`), get('/api/accounts')]), ([order, accounts]) => {
    header.heading.textContent = `Custom order for ${order.client_name}`;
    if (isClosed(order)) return [summaryCard(order), historyCard(order)];
    return [summaryCard(order), historyCard(order), depositCard(order, accounts), completeCard(order, accounts), cancelCard(order, accounts),
      detailsCard(order)];
  });
  root.append(body);
  await body.reload();

  async function done(text) {
    await body.reload();
    msg.ok(text);
  }

  // Where money arrives or leaves: the active asset accounts, chosen by their full name.
  function moneyAccount(accounts, name) {
    const assets = accounts.filter((a) => a.name.startsWith('Assets:')).map((a) => ({ ...a, id: a.name }));
    return accountSelect(assets, { placeholder: 'Choose an account', attrs: { name } });
  }

  function detailsCard(order) {
    const c = {
      stage: select(OPEN_STATUSES, { name: 'status', value: order.status }),
      name: input({ name: 'client_name', value: order.client_name }), email: input({ type: 'email', name: 'client_email', value: order.client_email || '' }),
      description: h('textarea', { name: 'description', rows: 2 }),
      total: moneyInput({ name: 'total_price', value: (order.total_price_cents / 100).toFixed(2) }),
      deposit: moneyInput({ name: 'deposit', value: (order.deposit_cents / 100).toFixed(2) }),
      date: input({ type: 'date', name: 'order_date', value: order.order_date }), due: input({ type: 'date', name: 'due_date', value: order.due_date || '' }),
      notes: h('textarea', { name: 'notes', rows: 2 }),
    };
    c.description.value = order.description;
    c.notes.value = order.notes || '';
    const form = h('form', { novalidate: true },
      h('div', { class: 'grid' }, field('Stage', c.stage, { hint: 'Completing or cancelling is done below, with its money.' }),
        field('Client name', c.name, { required: true }), field('Client e-mail', c.email),
        field('What is made', c.description, { required: true, wide: true }),
        field('Agreed price ($)', c.total), field('Agreed deposit ($)', c.deposit), field('Order date', c.date), field('Due date', c.due),
        field('Notes', c.notes, { wide: true })),
      h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'secondary', text: 'Save changes' })));
    onSubmit(form, { message: msg, busyText: 'Saving…', fields: [[/^Invalid status|^Use complete or cancel/, c.stage]] }, async () => {
      // Every field is sent, so an emptied e-mail, due date or note is cleared;
      // a name and a description are always needed.
      if (!c.name.value.trim()) throw new FieldError(c.name, 'Type the client’s name.');
      if (!c.description.value.trim()) throw new FieldError(c.description, 'Say what is made.');
      const saved = await post(`/api/custom-orders/${order.id}`, {
        status: c.stage.value, client_name: c.name.value, client_email: c.email.value, description: c.description.value,
        total_price_cents: readMoney(c.total, { nonNegative: 'The price cannot be negative.' }) ?? 0,
        deposit_cents: readMoney(c.deposit, { nonNegative: 'The deposit cannot be negative.' }) ?? 0,
        order_date: c.date.value, due_date: c.due.value, notes: c.notes.value,
      });
      await done(`Saved. The order is ${label(STATUSES, saved.status).toLowerCase()}.`);
    });
    return card({ id: 'custom-order-details', title: 'Details and stage' }, form);
  }

  function depositCard(order, accounts) {
    const left = Math.max(0, order.deposit_cents - order.deposit_paid_cents);
    const amount = moneyInput({ name: 'amount', value: left ? (left / 100).toFixed(2) : '' });
    const account = moneyAccount(accounts, 'payment_account');
    const date = input({ type: 'date', name: 'event_date', value: todayIso() });
    const note = input({ name: 'note', placeholder: 'Optional' });
    const form = h('form', { novalidate: true },
      h('div', { class: 'grid' }, field('Amount ($)', amount, { required: true }), field('Received into', account, { required: true }),
        field('Date received', date), field('Note', note)),
      h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Record deposit' })));
    onSubmit(form, {
      message: msg, busyText: 'Recording…',
      fields: [[/^Deposit amount|^Deposits on this order/, amount], [ACCOUNT_REFUSAL, account]],
    }, async () => {
      // Whether the amount is positive is the service's rule; the page only reads it.
      const cents = readMoney(amount) ?? 0;
      const res = await post(`/api/custom-orders/${order.id}/deposit`, { amount_cents: cents, payment_account: account.value, event_date: date.value, note: note.value });
      await done(`Recorded a deposit of ${money(cents)}. It is held as owed to ${res.order.client_name} until the order is completed.`);
    });
    return card({ id: 'custom-order-deposit', title: 'Record a deposit',
      intro: `Agreed deposit ${money(order.deposit_cents)}; received so far ${money(order.deposit_paid_cents)}.` }, form);
  }

  function completeCard(order, accounts) {
    const due = Math.max(0, order.total_price_cents - order.deposit_paid_cents - order.balance_paid_cents);
    const account = moneyAccount(accounts, 'balance_account');
    const date = input({ type: 'date', name: 'completed_date', value: todayIso() });
    const note = input({ name: 'completed_note', placeholder: 'Optional' });
    const form = h('form', { novalidate: true, onsubmit: (e) => e.preventDefault() },
      h('p', {}, 'Balance to collect: ', moneyNode(due)),
      h('div', { class: 'grid' }, field('Balance received into', account, { required: true }), field('Completion date', date), field('Note', note)));
    const steps = [order.deposit_paid_cents > 0 ? `the deposits of ${money(order.deposit_paid_cents)} become income` : null,
      due > 0 ? `the balance of ${money(due)} is recorded as received` : null].filter(Boolean);
    const button = onAction(h('button', { type: 'button', class: 'primary', text: 'Complete order' }), {
      message: msg, form, busyText: 'Completing…', fields: [[ACCOUNT_REFUSAL, account]],
      confirm: { title: 'Complete this order?', danger: false, confirmLabel: 'Complete order',
        message: `${steps.length ? `In the books ${steps.join(' and ')}. ` : ''}A completed order cannot be changed back.` },
    }, async () => {
      await post(`/api/custom-orders/${order.id}/complete`, { payment_account: account.value, event_date: date.value, note: note.value });
      await done(`The order for ${order.client_name} is completed.`);
    });
    form.append(h('div', { class: 'actions' }, button));
    return card({ id: 'custom-order-complete', title: 'Complete the order' }, form);
  }

  function cancelCard(order, accounts) {
    const held = order.deposit_paid_cents;
    const refund = h('input', { type: 'radio', name: 'deposit_choice', id: 'deposit-refund', value: 'refund', checked: true });
    const forfeit = h('input', { type: 'radio', name: 'deposit_choice', id: 'deposit-forfeit', value: 'forfeit' });
    const account = moneyAccount(accounts, 'refund_account');
    const date = input({ type: 'date', name: 'cancelled_date', value: todayIso() });
    const note = input({ name: 'cancelled_note', placeholder: 'Optional' });
    const refundField = field('Refund paid from', account, { required: true });
    const choice = held ? h('fieldset', {}, h('legend', { text: `The deposits received (${money(held)})` }),
      checkLabel(refund, 'Refund them to the client'), checkLabel(forfeit, 'The client forfeits them: keep them as income')) : null;
    const follow = () => { refundField.hidden = !refund.checked; };
    refund.addEventListener('change', follow);
    forfeit.addEventListener('change', follow);
    const form = h('form', { novalidate: true, onsubmit: (e) => e.preventDefault() }, choice,
      h('div', { class: 'grid' }, held ? refundField : null, field('Cancellation date', date), field('Note', note)));
    const button = onAction(h('button', { type: 'button', class: 'danger', text: 'Cancel order' }), {
      message: msg, form, busyText: 'Cancelling…', fields: [[ACCOUNT_REFUSAL, account]],
      confirm: { title: 'Cancel this order?', confirmLabel: 'Cancel order',
        message: `${held ? `The deposits of ${money(held)} are refunded or kept as chosen above. ` : ''}A cancelled order cannot be reopened.` },
    }, async () => {
      const keep = held > 0 && forfeit.checked;
      const res = await post(`/api/custom-orders/${order.id}/cancel`,
        { refund_deposit: !keep, refund_account: held && !keep ? account.value : '', event_date: date.value, note: note.value });
      const what = !held ? '' : keep ? ` The client’s ${money(held)} is kept as income.` : ` ${money(held)} is refunded to the client.`;
      await done(`The order for ${res.order.client_name} is cancelled.${what}`);
    });
    form.append(h('div', { class: 'actions' }, button));
    return card({ id: 'custom-order-cancel', title: 'Cancel the order' }, form);
  }
}

function summaryCard(o) {
  const row = (t, v) => (v === null || v === undefined || v === '' ? null : [h('dt', { text: t }), h('dd', {}, v)]);
  return card({ id: 'custom-order-summary', title: 'Summary' },
    h('dl', { class: 'summary' },
      row('Status', statusBadge(o.status)), row('Client', o.client_name), row('E-mail', o.client_email),
      row('What is made', o.description), row('Order date', o.order_date), row('Due date', o.due_date),
      row('Agreed price', moneyNode(o.total_price_cents)), row('Agreed deposit', moneyNode(o.deposit_cents)),
      row('Deposits received', moneyNode(o.deposit_paid_cents)), row('Balance collected', moneyNode(o.balance_paid_cents)),
      row('Outstanding', moneyNode(o.outstanding_cents)), row('Notes', o.notes)));
}

function historyCard(o) {
  const rows = o.events.map((e) => h('tr', { dataset: { event: e.event_type } },
    h('td', { text: e.event_date }), h('td', { text: EVENTS[e.event_type] || e.event_type }),
    h('td', { class: 'num' }, moneyNode(e.amount_cents)), h('td', { text: e.payment_account || '' }), h('td', { text: e.note || '' })));
  return card({ id: 'custom-order-history', title: 'Money history' },
    rows.length ? table(['Date', 'What happened', ['Amount', 'num'], 'Account', 'Note'], rows, { stack: true })
      : h('p', { class: 'empty', text: 'No money has moved on this order yet.' }));
}
