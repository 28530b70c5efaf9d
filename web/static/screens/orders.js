// Orders: the list of sales, a new-order form with a running total, and the
// detail of one order (#/orders/{id}) with its items, ledger entries,
// invoice, and the ways its money comes back: mark paid, refund, return,
// cancel and delete. Order bodies carry dollars; records carry cents.
import { get, post, withQuery } from '../lib/api.js';
import { money, moneyNode, dollarsToCents, parseMoney, todayIso } from '../lib/format.js';
import { FieldError, onAction, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { liveRegion } from '../lib/lists.js';
import { STATUSES, statusBadge } from '../lib/orders.js';
import { stateOptions } from '../lib/states.js';
import { h, input, field, select, messageArea, table, screenHeader, card, checkLabel, errorSlot } from '../lib/ui.js';

const CHANNELS = [['in_person', 'In person'], ['online', 'Online store'], ['etsy', 'Etsy'], ['shopify', 'Shopify'],
  ['square', 'Square'], ['stripe', 'Stripe'], ['promo', 'Promo'], ['manual', 'Manual'], ['other', 'Other']];
const METHODS = [['', 'Choose how it was paid'], ['cash', 'Cash'], ['check', 'Check'], ['venmo', 'Venmo'], ['paypal', 'PayPal'],
  ['square', 'Square'], ['stripe', 'Stripe'], ['other', 'Other (bank account)']];
const DISPOSITIONS = [['restock', 'Back to stock'], ['scrap', 'Scrap'], ['replace', 'Replace free of charge']];
const label = (list, key) => list.find(([k]) => k === key)?.[1] || key;

/** A whole number typed in `control`; null when empty. */
function readWhole(control, message) {
  const t = control.value.trim();
  if (t === '') return null;
  if (!/^\d+$/.test(t)) throw new FieldError(control, message);
  return Number(t);
}

/** Cents typed in `control`, 0 when empty or not (yet) an amount: for totals shown while typing. */
function centsSoFar(control) {
  try {
    return parseMoney(control.value) ?? 0;
  } catch {
    return 0;
  }
}

/** Cents as the dollars an order body carries. */
const dollars = (cents) => cents / 100;

/** Shows `warnings` of an answer (texts) in `area`, or clears it. */
function showWarnings(area, warnings) {
  if (warnings?.length) area.info(`Please check: ${warnings.join(' ')}`);
  else area.clear();
}

export async function render(root, ctx, { rest, query }) {
  if (rest.length) return renderOrder(root, ctx, rest[0]);
  return renderList(root, ctx, query);
}

async function renderList(root, ctx, query) {
  const msg = messageArea();
  if (query.get('deleted')) msg.ok(`Order ${query.get('deleted')} is deleted.`);
  let products = [];
  const list = liveRegion(msg, async () => {
    const [orders, all, book] = await Promise.all([get('/api/orders'), get(withQuery('/api/products', { active_only: '1' })),
      get('/api/customers')]);
    return { orders, all, book };
  }, ({ orders, all, book }) => {
    products = all;
    form.setProducts(all);
    form.setCustomers(book.customers ?? book);
    if (!orders.length) return h('p', { class: 'empty', text: 'No orders yet. Record one below.' });
    return table(['Order', 'Date', 'Customer', ['Total', 'num'], 'Status', ['Shipments', 'num']], orders.map((o) => h('tr', { dataset: { number: o.order_number } },
      h('td', {}, h('a', { href: `#/orders/${o.id}`, text: o.order_number })),
      h('td', { text: o.order_date }),
      h('td', {}, o.customer_name, o.customer_email ? h('div', { class: 'muted', text: o.customer_email }) : null),
      h('td', { class: 'num' }, moneyNode(o.total_cents)),
      h('td', {}, statusBadge(o.status)),
      h('td', { class: 'num', text: String(o.shipment_count ?? 0) }))), { stack: true });
  });
  const form = orderForm(ctx, () => products, () => list.reload());
  root.append(
    screenHeader({ title: 'Orders', intro: 'Your sales: what was sold, to whom and for how much. Recording an order takes the stock out and books the sale.' }),
    msg, h('section', { class: 'card', 'aria-label': 'Orders' }, list), form.section);
  await list.reload();
}

function orderForm(ctx, products, reload) {
  const result = messageArea();
  const tbody = h('tbody');
  const items = h('fieldset', { class: 'lines', tabindex: '-1' }, h('legend', { text: 'Items' }),
    h('div', { class: 'table-wrap' }, h('table', { class: 'data' },
      h('thead', {}, h('tr', {}, ['Product', 'Quantity', 'Price each ($)', ['Line total', 'num'], ''].map((c) => {
        const [text, cls] = Array.isArray(c) ? c : [c, null];
        return h('th', { scope: 'col', class: cls, text });
      }))), tbody)));
  const itemsError = errorSlot(items);
  const addLine = h('button', { type: 'button', class: 'secondary', text: 'Add a line' });
  const c = {
    discount: moneyInput({ name: 'discount' }), shipping: moneyInput({ name: 'shipping_charged' }),
    taxable: h('input', { type: 'checkbox', id: 'order-taxable', name: 'is_taxable' }),
    tax: moneyInput({ name: 'sales_tax', disabled: true }),
    customer: select([['', 'Not in your customer list']], { name: 'customer_id' }),
    name: input({ name: 'customer_name', placeholder: 'In-person' }), email: input({ type: 'email', name: 'customer_email' }),
    state: select(stateOptions('No state'), { name: 'customer_state' }),
    channel: select(CHANNELS, { name: 'channel' }), method: select(METHODS, { name: 'payment_method' }),
    reference: input({ name: 'payment_reference', placeholder: 'Optional' }),
    status: select(STATUSES.slice(0, 4), { name: 'status' }),
    date: input({ type: 'date', name: 'order_date', value: todayIso() }), notes: h('textarea', { name: 'notes', rows: 2 }),
  };
  const home = (ctx.settings.business_state || '').toUpperCase();
  let customers = [];
  c.customer.addEventListener('change', () => {
    const k = customers.find((x) => String(x.id) === c.customer.value);
    if (!k) return;
    c.name.value = k.name || '';
    c.email.value = k.email || '';
    c.state.value = [...c.state.options].some((o) => o.value === k.state) ? k.state : '';
  });
  const totals = h('dl', { class: 'summary', 'aria-live': 'polite' });
  const form = h('form', { novalidate: true },
    items, itemsError, h('div', { class: 'actions' }, addLine),
    h('div', { class: 'grid' },
      field('Discount ($)', c.discount), field('Shipping charged ($)', c.shipping),
      h('div', { class: 'field' }, checkLabel(c.taxable, 'Is taxable')),
      field('Sales tax ($)', c.tax, { hint: 'Only for a taxable order.' }),
      field('Customer', c.customer, { hint: 'Picking one fills in the name, e-mail and state, and adds the order to their history.' }),
      field('Customer name', c.name), field('Customer e-mail', c.email),
      field('Customer state', c.state, { hint: home ? `A taxable order must be to a customer in ${home} or with no state.` : null }),
      field('Channel', c.channel), field('Payment method', c.method, { required: true }), field('Payment reference', c.reference),
      field('Status', c.status), field('Order date', c.date), field('Notes', c.notes, { wide: true })),
    totals,
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Record order' })), result);

  const product = (id) => products().find((p) => String(p.id) === String(id));
  const lines = () => [...tbody.children];

  function lineRow() {
    const n = tbody.children.length + 1;
    const pick = select([], { 'aria-label': `Product, line ${n}` });
    const fillPicker = () => {
      const keep = pick.value;
      pick.replaceChildren(h('option', { value: '', text: 'Choose a product' }), ...products().map((p) =>
        h('option', { value: p.id, text: `${p.sku} · ${p.name} (${p.on_hand} on hand)` })));
      pick.value = [...pick.options].some((o) => o.value === keep) ? keep : '';
    };
    const qty = input({ inputmode: 'numeric', value: '1', 'aria-label': `Quantity, line ${n}` });
    const price = moneyInput({ 'aria-label': `Price each, line ${n}` });
    const total = h('td', { class: 'num' });
    const remove = h('button', { type: 'button', class: 'secondary small', text: 'Remove', 'aria-label': `Remove line ${n}` });
    const tr = h('tr', {}, h('td', {}, pick), h('td', {}, qty, errorSlot(qty)), h('td', {}, price, errorSlot(price)), total, h('td', {}, remove));
    // The product's own price stands when no price is typed.
    const unitCents = () => (price.value.trim() ? centsSoFar(price) : dollarsToCents(product(pick.value)?.sale_price));
    tr.cents = () => (Number(qty.value) || 0) * unitCents();
    tr.fillPicker = fillPicker;
    tr.redraw = () => {
      price.placeholder = pick.value ? (dollarsToCents(product(pick.value)?.sale_price) / 100).toFixed(2) : '0.00';
      total.replaceChildren(moneyNode(tr.cents()));
      refreshTotals();
    };
    tr.read = () => {
      const cents = readMoney(price, { nonNegative: 'Order item prices cannot be negative.' });
      const item = { product_id: pick.value ? Number(pick.value) : 0, quantity: readWhole(qty, 'Type a whole number of units.') ?? 0 };
      if (cents !== null) item.unit_price = dollars(cents);
      return item;
    };
    for (const el of [qty, price]) el.addEventListener('input', tr.redraw);
    pick.addEventListener('change', tr.redraw);
    remove.addEventListener('click', () => {
      tr.remove();
      refreshTotals();
    });
    fillPicker();
    return tr;
  }

  function refreshTotals() {
    const subtotal = lines().reduce((s, tr) => s + tr.cents(), 0);
    const tax = c.taxable.checked ? centsSoFar(c.tax) : 0;
    const rows = [['Subtotal', subtotal], ['Discount', -centsSoFar(c.discount)], ['Shipping', centsSoFar(c.shipping)], ['Sales tax', tax],
      ['Total', subtotal - centsSoFar(c.discount) + centsSoFar(c.shipping) + tax]];
    totals.replaceChildren(...rows.flatMap(([t, cents]) => [h('dt', { text: t }), h('dd', { class: 'num', dataset: { total: t } }, moneyNode(cents))]));
  }

  const add = () => {
    const tr = lineRow();
    tbody.append(tr);
    tr.redraw();
    return tr;
  };
  addLine.addEventListener('click', () => add().querySelector('select').focus());
  for (const el of [c.discount, c.shipping, c.tax]) el.addEventListener('input', refreshTotals);
  c.taxable.addEventListener('change', () => {
    c.tax.disabled = !c.taxable.checked;
    refreshTotals();
  });
  const reset = () => {
    tbody.replaceChildren();
    add();
    for (const el of [c.discount, c.shipping, c.tax, c.name, c.email, c.reference, c.notes]) el.value = '';
    c.taxable.checked = false;
    c.tax.disabled = true;
    c.state.value = '';
    c.customer.value = '';
    c.method.value = '';
    c.status.value = 'completed';
    refreshTotals();
  };

  onSubmit(form, {
    message: result, busyText: 'Recording…',
    fields: [
      [/^(At least one order item|Each order item|One of the order products|Archived products|Not enough inventory|Order item (prices|costs)|Inventory movement failed)|is zero-dollar/, items],
      [/^Invalid order channel/, c.channel], [/^Invalid payment method/, c.method], [/^Invalid order status/, c.status],
      [/^Taxable orders must use customer state/, c.state], [/^Customer \d+ not found/, c.customer], [/^Discount and shipping|^Order total/, c.discount],
      [/^Sales tax/, c.tax],
    ],
  }, async () => {
    const body = {
      items: lines().map((tr) => tr.read()),
      discount: dollars(readMoney(c.discount, { nonNegative: 'Discount and shipping charged cannot be negative.' }) ?? 0),
      shipping_charged: dollars(readMoney(c.shipping, { nonNegative: 'Discount and shipping charged cannot be negative.' }) ?? 0),
      is_taxable: c.taxable.checked,
      sales_tax: c.taxable.checked ? dollars(readMoney(c.tax, { nonNegative: 'Sales tax cannot be negative.' }) ?? 0) : 0,
      customer_id: c.customer.value ? Number(c.customer.value) : null,
      customer_name: c.name.value, customer_email: c.email.value, customer_state: c.state.value,
      channel: c.channel.value, payment_method: c.method.value, payment_reference: c.reference.value,
      status: c.status.value, order_date: c.date.value, notes: c.notes.value,
    };
    const order = await post('/api/orders', body);
    reset();
    await reload();
    result.ok(`Recorded order ${order.order_number}: ${money(order.total_cents)}.`);
    result.append(' ', h('a', { href: `#/orders/${order.id}`, text: 'Open it' }));
  });
  reset();
  return {
    section: card({ id: 'new-order', title: 'Record an order',
      intro: 'The price each is the product’s sale price unless you type another.' }, form),
    setProducts() {
      lines().forEach((tr) => { tr.fillPicker(); tr.redraw(); });
    },
    setCustomers(list) {
      customers = list;
      const keep = c.customer.value;
      c.customer.replaceChildren(h('option', { value: '', text: 'Not in your customer list' }),
        ...list.map((k) => h('option', { value: k.id, text: k.email ? `${k.name} · ${k.email}` : k.name })));
      c.customer.value = list.some((k) => String(k.id) === keep) ? keep : '';
    },
  };
}

// ---- one order -------------------------------------------------------------

async function renderOrder(root, ctx, rawId) {
  const msg = messageArea();
  const warnings = messageArea();
  const id = Number(rawId);
  const header = screenHeader({ title: 'Order' });
  root.append(h('p', {}, h('a', { href: '#/orders', text: '← All orders' })), header, msg, warnings);
  if (!Number.isInteger(id) || id <= 0) {
    msg.error('There is no such order.');
    return;
  }
  const shipping = ctx.settings.enable_shipments === '1';
  const body = liveRegion(msg, () => Promise.all([get(`/api/orders/${id}`), get(`/api/orders/${id}/entries`),
    shipping ? get(withQuery('/api/shipments', { order_id: id })) : null]),
  ([order, entries, shipments]) => {
    header.heading.textContent = `Order ${order.order_number}`;
    return [summaryCard(order), itemsCard(order), shipping ? shipmentsCard(order, shipments, msg, body.reload) : null,
      entriesCard(entries.entries), ...actionCards(order)];
  });
  root.append(body);
  await body.reload();

  // After an action: the message of what happened, the warnings of the answer, the order drawn again.
  async function done(text, answer) {
    await body.reload();
    msg.ok(text);
    showWarnings(warnings, answer.warnings);
  }

  function actionCards(order) {
    const cards = [];
    const open = !['refunded', 'cancelled'].includes(order.status);
    if (open && order.status !== 'completed') cards.push(markPaidCard(order));
    const returnable = order.items.some((i) => i.returnable_qty > 0);
    if (open && returnable) cards.push(returnCard(order));
    if (open && order.items.every((i) => i.returned_qty === 0)) cards.push(refundCard(order));
    cards.push(endCard(order, open));
    return cards;
  }

  function markPaidCard(order) {
    const reference = input({ name: 'paid_reference', value: order.payment_reference || '' });
    const date = input({ type: 'date', name: 'paid_date' });
    const form = h('form', { novalidate: true, onsubmit: (e) => e.preventDefault() },
      h('div', { class: 'grid' }, field('Payment reference', reference), field('Paid on', date, { hint: 'Empty keeps the order date.' })));
    const button = onAction(h('button', { type: 'button', class: 'primary', text: 'Mark paid' }), {
      message: msg, form, busyText: 'Saving…',
      confirm: { title: `Mark ${order.order_number} paid?`, message: 'Its status becomes completed. The sale is already in the books, so no entry is written.', confirmLabel: 'Mark paid', danger: false },
    }, async () => {
      const saved = await post(`/api/orders/mark-paid/${order.id}`, { payment_reference: reference.value, paid_date: date.value });
      await done(`Order ${saved.order_number} is marked paid.`, saved);
    });
    form.append(h('div', { class: 'actions' }, button));
    return card({ id: 'mark-paid', title: 'Mark paid' }, form);
  }

  function refundCard(order) {
    const date = input({ type: 'date', name: 'refund_date', value: todayIso() });
    const restock = h('input', { type: 'checkbox', id: 'refund-restock', name: 'restock', checked: true });
    const reason = input({ name: 'refund_reason' });
    const form = h('form', { novalidate: true, onsubmit: (e) => e.preventDefault() },
      h('div', { class: 'grid' }, field('Refund date', date), field('Reason', reason),
        h('div', { class: 'field' }, checkLabel(restock, 'Put the units back in stock'))));
    const button = onAction(h('button', { type: 'button', class: 'danger', text: 'Refund order' }), {
      message: msg, form, busyText: 'Refunding…',
      confirm: { title: `Refund ${order.order_number}?`, message: `The whole sale is reversed in the books and the customer’s ${money(order.total_cents)} goes back out. This cannot be undone.`, confirmLabel: 'Refund' },
    }, async () => {
      const res = await post(`/api/orders/refund/${order.id}`, { refund_date: date.value, restock: restock.checked, reason: reason.value });
      await done(`Refunded ${money(res.refunded_cents)} on ${order.order_number}.`, res);
    });
    form.append(h('div', { class: 'actions' }, button));
    return card({ id: 'refund', title: 'Refund the whole order' }, form);
  }

  function returnCard(order) {
    const rows = order.items.filter((i) => i.returnable_qty > 0).map((i) => {
      const qty = input({ inputmode: 'numeric', 'aria-label': `Units back, ${i.sku_snapshot}`, placeholder: '0' });
      const disposition = select(DISPOSITIONS, { 'aria-label': `What happens to them, ${i.sku_snapshot}` });
      const tr = h('tr', { dataset: { sku: i.sku_snapshot } }, h('td', { text: `${i.sku_snapshot} · ${i.product_name_snapshot}` }),
        h('td', { class: 'num', text: String(i.returnable_qty) }), h('td', {}, qty, errorSlot(qty)), h('td', {}, disposition));
      tr.read = () => {
        const n = readWhole(qty, 'Type a whole number of units.');
        return n ? { order_item_id: i.id, quantity: n, disposition: disposition.value } : null;
      };
      return tr;
    });
    const lines = h('fieldset', { class: 'lines', tabindex: '-1' }, h('legend', { text: 'Units coming back' }),
      table(['Item', ['Returnable', 'num'], 'Units back', 'What happens to them'], rows));
    const linesError = errorSlot(lines);
    const shipping = h('input', { type: 'checkbox', id: 'return-shipping', name: 'refund_shipping' });
    const fee = moneyInput({ name: 'fee_lost' });
    const reason = input({ name: 'return_reason' });
    const date = input({ type: 'date', name: 'return_date', value: todayIso() });
    const form = h('form', { novalidate: true, onsubmit: (e) => e.preventDefault() }, lines, linesError,
      h('div', { class: 'grid' },
        order.shipping_charged_cents ? h('div', { class: 'field' }, checkLabel(shipping, `Refund the shipping (${money(order.shipping_charged_cents)})`)) : null,
        field('Fee lost ($)', fee, { hint: 'A platform fee that is not given back.' }), field('Reason', reason), field('Return date', date)));
    const button = onAction(h('button', { type: 'button', class: 'primary', text: 'Record return' }), {
      message: msg, form, busyText: 'Recording…',
      fields: [[/^(At least one return|Invalid disposition|Return quantity|Order item .* not found|Can't return|Not enough .* to ship)/, lines],
        [/^Fee lost/, fee]],
      confirm: { title: `Record a return on ${order.order_number}?`, message: 'The refund and the stock changes are booked as you entered them.', confirmLabel: 'Record return', danger: false },
    }, async () => {
      const res = await post(`/api/orders/return/${order.id}`, {
        lines: rows.map((tr) => tr.read()).filter(Boolean), refund_shipping: shipping.checked,
        fee_lost: dollars(readMoney(fee, { nonNegative: 'Fee lost cannot be negative.' }) ?? 0), reason: reason.value, return_date: date.value,
      });
      await done(`Return recorded: ${money(res.refunded_cents)} back to the customer${res.fully_returned ? '; every unit is back, the order is refunded' : ''}.`, res);
    });
    form.append(h('div', { class: 'actions' }, button));
    return card({ id: 'return', title: 'Return some units',
      intro: 'Each returned unit goes back to stock, is scrapped, or is replaced with a new one at no charge.' }, form);
  }

  function endCard(order, open) {
    const actions = [];
    if (open) {
      actions.push(onAction(h('button', { type: 'button', class: 'secondary', text: 'Cancel order' }), {
        message: msg, busyText: 'Cancelling…',
        confirm: { title: `Cancel ${order.order_number}?`, message: 'The sale is taken out of the books and the units go back to stock.', confirmLabel: 'Cancel order' },
      }, async () => {
        const saved = await post(`/api/orders/${order.id}`, { status: 'cancelled' });
        await done(`Order ${saved.order_number} is cancelled.`, saved);
      }));
    }
    actions.push(onAction(h('button', { type: 'button', class: 'danger', text: 'Delete order' }), {
      message: msg, busyText: 'Deleting…',
      confirm: { title: `Delete ${order.order_number}?`, message: 'The order record is removed for good. Its entries and stock history stay in the books.', confirmLabel: 'Delete' },
    }, async () => {
      const res = await post(`/api/orders/delete/${order.id}`);
      ctx.navigate('orders', [], { deleted: res.order_number });
    }));
    return card({ id: 'end-order', title: open ? 'Cancel or delete' : 'Delete' }, h('div', { class: 'actions' }, actions));
  }
}

function summaryCard(o) {
  const row = (t, v) => (v === null || v === undefined || v === '' ? null : [h('dt', { text: t }), h('dd', {}, v)]);
  return card({ id: 'order-summary', title: 'Summary',
    actions: h('a', { href: `/api/orders/${o.id}/invoice.pdf`, target: '_blank', rel: 'noopener', class: 'button secondary', text: 'Invoice (PDF)' }) },
  h('dl', { class: 'summary' },
    row('Status', statusBadge(o.status)), row('Date', o.order_date), row('Customer', o.customer_name),
    row('E-mail', o.customer_email), row('State', o.customer_state), row('Channel', label(CHANNELS, o.channel)),
    row('Payment', label(METHODS, o.payment_method)), row('Reference', o.payment_reference), row('Taxable', o.is_taxable ? 'Yes' : 'No'),
    row('Subtotal', moneyNode(o.subtotal_cents)), row('Discount', moneyNode(-o.discount_cents)),
    row('Shipping', moneyNode(o.shipping_charged_cents)), row('Sales tax', moneyNode(o.sales_tax_cents)),
    row('Total', moneyNode(o.total_cents)), row('Notes', o.notes)));
}

function itemsCard(o) {
  const items = table(['SKU', 'Product', ['Sold', 'num'], ['Returned', 'num'], ['Returnable', 'num'], ['Price each', 'num'],
    ['Line total', 'num'], ['Cost each', 'num'], ['Cost of goods', 'num']], o.items.map((i) => h('tr', { dataset: { sku: i.sku_snapshot } },
    h('td', { text: i.sku_snapshot }), h('td', { text: i.product_name_snapshot }), h('td', { class: 'num', text: String(i.quantity) }),
    h('td', { class: 'num', text: String(i.returned_qty) }), h('td', { class: 'num', text: String(i.returnable_qty) }),
    h('td', { class: 'num' }, moneyNode(i.unit_price_cents)), h('td', { class: 'num' }, moneyNode(i.unit_price_cents * i.quantity)),
    h('td', { class: 'num' }, moneyNode(i.unit_cost_cents)), h('td', { class: 'num' }, moneyNode(i.unit_cost_cents * i.quantity)))),
  { stack: true });
  const costs = o.cost_components.length ? table(['Cost', 'Description', ['Amount', 'num'], 'Cost of goods'],
    o.cost_components.map((k) => h('tr', {}, h('td', { text: k.cost_type }), h('td', { text: k.description }),
      h('td', { class: 'num' }, moneyNode(k.amount_cents)), h('td', { text: k.is_cogs ? 'Yes' : 'No' }))),
    { stack: true, caption: 'Other costs of this order' }) : null;
  return card({ id: 'order-items', title: 'Items' }, items, costs);
}

function entriesCard(entries) {
  if (!entries.length) return card({ id: 'order-entries', title: 'Ledger entries' }, h('p', { class: 'empty', text: 'No entries.' }));
  const rows = entries.flatMap((t) => [
    h('tr', { class: 'entry' }, h('th', { scope: 'rowgroup', colspan: 4, text: `${t.txn_date} · ${t.description}` })),
    ...t.postings.map((p) => h('tr', {}, h('td', { text: p.account_name }), h('td', { class: 'num' }, p.amount_cents > 0 ? moneyNode(p.amount_cents) : ''),
      h('td', { class: 'num' }, p.amount_cents < 0 ? moneyNode(-p.amount_cents) : ''), h('td', { class: 'muted', text: p.memo || '' })))]);
  return card({ id: 'order-entries', title: 'Ledger entries' },
    table(['Account', ['Debit', 'num'], ['Credit', 'num'], 'Memo'], rows, { caption: 'What this order wrote to the books, oldest first' }));
}

// ---- shipments of one order ------------------------------------------------

const CARRIERS = [['usps', 'USPS'], ['ups', 'UPS'], ['fedex', 'FedEx'], ['dhl', 'DHL'], ['manual', 'Hand delivered'], ['other', 'Other']];
const POSTAGE_METHODS = [['', 'Choose how it was paid'], ['cash', 'Cash'], ['check', 'Check'], ['bank', 'Bank account'],
  ['venmo', 'Venmo'], ['paypal', 'PayPal'], ['square', 'Square'], ['stripe', 'Stripe'], ['other', 'Other (bank account)']];

/**
 * The parcels sent for `order`: their list, with the carrier's tracking page
 * when the service knows one, and a form that logs a new shipment (with its
 * postage booked as an expense, when asked) or edits a listed one. After a
 * save `reload()` draws the order again, so its entries show the postage.
 */
function shipmentsCard(order, shipments, msg, reload) {
  // Only the service builds tracking links: a number without one stays plain text.
  const tracking = (s) => (s.tracking_url
    ? h('a', { href: s.tracking_url, target: '_blank', rel: 'noopener', text: s.tracking_number })
    : s.tracking_number || '');
  const rows = shipments.map((s) => h('tr', { dataset: { id: s.id } },
    h('td', { text: s.ship_date }), h('td', { text: label(CARRIERS, s.carrier) }), h('td', { text: s.service || '' }),
    h('td', {}, tracking(s)), h('td', { class: 'num', text: s.weight_oz === null ? '' : String(s.weight_oz) }),
    h('td', { class: 'num' }, moneyNode(s.postage_cents), s.postage_txn_id ? h('div', { class: 'muted', text: 'expense booked' }) : null),
    h('td', { text: [s.dimensions, s.notes].filter(Boolean).join(' · ') }),
    h('td', {}, h('button', { type: 'button', class: 'secondary small', text: 'Edit', 'aria-label': `Edit the ${label(CARRIERS, s.carrier)} shipment of ${s.ship_date}`,
      onclick: () => editor.edit(s) }))));
  const list = rows.length
    ? table(['Shipped', 'Carrier', 'Service', 'Tracking', ['Weight (oz)', 'num'], ['Postage', 'num'], 'Details', ''],
      rows, { stack: true })
    : h('p', { class: 'empty', text: 'Nothing shipped yet.' });
  const editor = shipmentForm(order, msg, reload);
  return card({ id: 'order-shipments', title: 'Shipments' }, list, editor.form);
}

function shipmentForm(order, msg, reload) {
  const c = {
    carrier: select(CARRIERS, { name: 'carrier' }), service: input({ name: 'service', placeholder: 'Ground Advantage' }),
    tracking: input({ name: 'tracking_number', autocomplete: 'off' }),
    date: input({ type: 'date', name: 'ship_date', value: todayIso() }), weight: input({ inputmode: 'decimal', name: 'weight_oz' }),
    postage: moneyInput({ name: 'postage' }), dimensions: input({ name: 'dimensions', placeholder: '10 × 8 × 4 in' }),
    notes: input({ name: 'shipment_notes' }),
    book: h('input', { type: 'checkbox', id: `post-expense-${order.id}`, name: 'post_expense' }),
    method: select(POSTAGE_METHODS, { name: 'postage_method' }),
  };
  const heading = h('h3', { text: 'Add a shipment' });
  const submit = h('button', { type: 'submit', class: 'primary', text: 'Add shipment' });
  const cancel = h('button', { type: 'button', class: 'secondary', text: 'Cancel editing', hidden: true });
  const fixed = h('p', { class: 'muted', hidden: true,
    text: 'The carrier, postage and postage expense of a logged shipment stay as they are. An emptied field keeps its saved text.' });
  // Fields only a new shipment has.
  const carrierField = field('Carrier', c.carrier, { required: true });
  const postageField = field('Postage ($)', c.postage);
  const bookField = h('div', { class: 'field' }, checkLabel(c.book, 'Book the postage as an expense'));
  const methodField = field('Postage paid with', c.method);
  methodField.hidden = true;
  c.book.addEventListener('change', () => { methodField.hidden = !c.book.checked; });
  const form = h('form', { novalidate: true, 'aria-label': 'Shipment' }, heading, fixed,
    h('div', { class: 'grid' }, carrierField, field('Service', c.service), field('Tracking number', c.tracking), field('Ship date', c.date),
      field('Weight (oz)', c.weight), postageField, field('Dimensions', c.dimensions), field('Notes', c.notes), bookField, methodField),
    h('div', { class: 'actions' }, submit, cancel));
  let editing = null;
  const setMode = (s) => {
    editing = s;
    heading.textContent = s ? `Edit the shipment of ${s.ship_date}` : 'Add a shipment';
    submit.textContent = s ? 'Save shipment' : 'Add shipment';
    cancel.hidden = !s;
    fixed.hidden = !s;
    for (const el of [carrierField, postageField, bookField]) el.hidden = !!s;
    c.carrier.value = s?.carrier && CARRIERS.some(([k]) => k === s.carrier) ? s.carrier : 'usps';
    c.service.value = s?.service || '';
    c.tracking.value = s?.tracking_number || '';
    c.date.value = s?.ship_date || todayIso();
    c.weight.value = s?.weight_oz ?? '';
    c.postage.value = '';
    c.dimensions.value = s?.dimensions || '';
    c.notes.value = s?.notes || '';
    c.book.checked = false;
    c.method.value = '';
    methodField.hidden = true;
  };
  cancel.addEventListener('click', () => setMode(null));
  onSubmit(form, {
    message: msg, busyText: 'Saving…',
    fields: [[/^carrier is required|^Invalid carrier/, c.carrier], [/^Postage cannot|^Cannot post a \$0/, c.postage],
      [/^payment_method is required|^Payment method/, c.method], [/^weight_oz/, c.weight]],
  }, async () => {
    const common = { ship_date: c.date.value, service: c.service.value, tracking_number: c.tracking.value,
      weight_oz: c.weight.value.trim(), dimensions: c.dimensions.value, notes: c.notes.value };
    if (editing) {
      const saved = await post(`/api/shipments/${editing.id}`, common);
      await reload();
      msg.ok(`Saved the shipment of ${saved.ship_date}.`);
      return;
    }
    const cents = readMoney(c.postage);
    const saved = await post('/api/shipments', { ...common, order_id: order.id, carrier: c.carrier.value,
      ...(cents === null ? {} : { postage_cents: cents }), post_expense: c.book.checked, payment_method: c.book.checked ? c.method.value : '' });
    await reload();
    msg.ok(`Logged the ${label(CARRIERS, saved.carrier)} shipment${saved.postage_txn_id ? `; its postage of ${money(saved.postage_cents)} is booked as an expense` : ''}.`);
  });
  setMode(null);
  return {
    form,
    edit(s) {
      msg.clear();
      setMode(s);
      form.scrollIntoView({ block: 'start' });
      c.service.focus();
    },
  };
}
