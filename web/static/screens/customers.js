// Customers: the contact book. Search by name, e-mail or phone; add and edit;
// one customer's page (#/customers/{id}) with the contact details, the
// orders linked to them and their lifetime value; delete after confirming
// (the orders stay, no longer linked).
import { get, post, withQuery } from '../lib/api.js';
import { moneyNode } from '../lib/format.js';
import { onAction, onSubmit } from '../lib/forms.js';
import { liveRegion } from '../lib/lists.js';
import { statusBadge } from '../lib/orders.js';
import { h, input, field, messageArea, table, screenHeader, card } from '../lib/ui.js';

const TEXT_FIELDS = [['name', 'Customer name'], ['email', 'E-mail'], ['phone', 'Phone'], ['address_line1', 'Address'],
  ['address_line2', 'Address (line 2)'], ['city', 'City'], ['state', 'State'], ['zip', 'ZIP code'], ['country', 'Country']];

export async function render(root, ctx, { rest, query }) {
  if (rest.length) return renderCustomer(root, ctx, rest[0]);
  return renderList(root, ctx, query);
}

/** A button that deletes `c` after the owner confirms, then runs `after`. */
function deleteButton(c, message, after) {
  return onAction(h('button', { type: 'button', class: 'secondary small', text: 'Delete', 'aria-label': `Delete: ${c.name}` }),
    { message, confirm: { title: 'Delete this customer?',
      message: `“${c.name}” leaves the contact book. Their orders keep their data but are no longer linked to a customer.`,
      confirmLabel: 'Delete' } },
    async () => after(await post(`/api/customers/delete/${c.id}`, {})));
}

async function renderList(root, ctx, query) {
  const msg = messageArea();
  if (query.get('deleted')) msg.ok(`“${query.get('deleted')}” is deleted.`);
  const search = input({ type: 'search', name: 'search', value: query.get('search') || '', placeholder: 'Name, e-mail or phone' });
  const filter = h('form', { class: 'toolbar', role: 'search', 'aria-label': 'Find customers',
    onsubmit: (e) => { e.preventDefault(); ctx.navigate('customers', [], { search: search.value.trim() }); } },
  field('Search', search), h('button', { type: 'submit', class: 'secondary', text: 'Search' }));

  const list = liveRegion(msg, () => get(withQuery('/api/customers', { search: query.get('search') || '' })), (customers) => {
    if (!customers.length) {
      return h('p', { class: 'empty', text: query.get('search') ? 'No customers match that search.' : 'No customers yet. Add one below.' });
    }
    return table(['Name', 'E-mail', 'State', ['Orders', 'num'], ['Lifetime value', 'num'], 'Actions'], customers.map(customerRow),
      { stack: true });
  });

  function customerRow(c) {
    const edit = onAction(h('button', { type: 'button', class: 'secondary small', text: 'Edit', 'aria-label': `Edit: ${c.name}` }),
      { message: msg }, () => editor.edit(c));
    const remove = deleteButton(c, msg, async (answer) => {
      await list.reload();
      msg.ok(`“${answer.name}” is deleted.`);
    });
    return h('tr', { dataset: { id: c.id } },
      h('td', {}, h('a', { href: `#/customers/${c.id}`, text: c.name })), h('td', { text: c.email || '' }),
      h('td', { text: c.state || '' }), h('td', { class: 'num', text: String(c.order_count) }),
      h('td', { class: 'num' }, moneyNode(c.lifetime_cents)), h('td', {}, h('div', { class: 'actions tight' }, edit, remove)));
  }

  const editor = customerCard(async () => { await list.reload(); });
  root.append(screenHeader({ title: 'Customers', intro: 'Who buys from you: how to reach them, what they ordered and what they spent.' }),
    msg, filter, h('section', { class: 'card', 'aria-label': 'Customers' }, list), editor.section);
  await list.reload();
}

function customerCard(reload) {
  const controls = Object.fromEntries(TEXT_FIELDS.map(([key]) => [key, input({ name: key, autocomplete: 'off' })]));
  controls.email.type = 'email';
  controls.phone.type = 'tel';
  controls.notes = h('textarea', { name: 'notes', rows: 2 });
  const heading = h('h2', { id: 'customer-form-title', text: 'Add a customer' });
  const submit = h('button', { type: 'submit', class: 'primary', text: 'Add customer' });
  const cancel = h('button', { type: 'button', class: 'secondary', text: 'Cancel editing', hidden: true });
  const result = messageArea();
  let editing = null;
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, TEXT_FIELDS.map(([key, text]) => field(text, controls[key], { required: key === 'name' })),
      field('Notes', controls.notes, { wide: true })),
    h('div', { class: 'actions' }, submit, cancel), result);
  const section = h('section', { class: 'card', 'aria-labelledby': heading.id }, heading, form);

  const setMode = (c) => {
    editing = c;
    heading.textContent = c ? `Edit ${c.name}` : 'Add a customer';
    submit.textContent = c ? 'Save changes' : 'Add customer';
    cancel.hidden = !c;
    for (const [key, control] of Object.entries(controls)) control.value = c?.[key] || '';
  };
  cancel.addEventListener('click', () => { result.clear(); setMode(null); });

  onSubmit(form, {
    message: result, busyText: 'Saving…',
    fields: [[/^(Customer name|name )/, controls.name], ...TEXT_FIELDS.slice(1).map(([key, control]) => [new RegExp(`^${key} `), controls[key]])],
  }, async () => {
    // Every field is sent, so that emptying one when editing clears it.
    const body = Object.fromEntries(Object.entries(controls).map(([key, control]) => [key, control.value]));
    const saved = await post(editing ? `/api/customers/${editing.id}` : '/api/customers', body);
    const verb = editing ? 'Saved' : 'Added';
    setMode(null);
    await reload();
    result.ok(`${verb} “${saved.name}”.`);
  });
  setMode(null);
  return {
    section,
    edit(c) {
      result.clear();
      setMode(c);
      section.scrollIntoView({ block: 'start' });
      controls.name.focus();
    },
  };
}

async function renderCustomer(root, ctx, rawId) {
  const msg = messageArea();
  const id = Number(rawId);
  const header = screenHeader({ title: 'Customer' });
  root.append(h('p', {}, h('a', { href: '#/customers', text: '← All customers' })), header, msg);
  if (!Number.isInteger(id) || id <= 0) {
    msg.error('There is no such customer.');
    return;
  }
  const body = liveRegion(msg, () => get(`/api/customers/${id}`), (c) => {
    header.heading.textContent = c.name;
    return [contactCard(c), historyCard(c),
      h('div', { class: 'actions' }, deleteButton(c, msg, (answer) => ctx.navigate('customers', [], { deleted: answer.name })))];
  });
  root.append(body);
  await body.reload();
}

function contactCard(c) {
  const row = (t, v) => (v === null || v === undefined || v === '' ? null : [h('dt', { text: t }), h('dd', {}, v)]);
  const address = [c.address_line1, c.address_line2, [c.city, [c.state, c.zip].filter(Boolean).join(' ')].filter(Boolean).join(', '),
    c.country].filter(Boolean).join('\n');
  return card({ id: 'customer-contact', title: 'Contact' },
    h('dl', { class: 'summary' }, row('E-mail', c.email), row('Phone', c.phone),
      row('Address', address ? h('span', { style: 'white-space: pre-line', text: address }) : null), row('Notes', c.notes),
      row('Orders', String(c.order_count)), row('Lifetime value', moneyNode(c.lifetime_cents))));
}

function historyCard(c) {
  const rows = c.orders.map((o) => h('tr', {},
    h('td', {}, h('a', { href: `#/orders/${o.id}`, text: o.order_number })), h('td', { text: o.order_date }),
    h('td', { class: 'num' }, moneyNode(o.total_cents)), h('td', {}, statusBadge(o.status))));
  return card({ id: 'customer-orders', title: 'Order history',
    intro: 'Refunded and cancelled orders are counted but left out of the lifetime value.' },
  rows.length ? table(['Order', 'Date', ['Total', 'num'], 'Status'], rows, { stack: true })
    : h('p', { class: 'empty', text: 'No orders linked to this customer yet.' }));
}
