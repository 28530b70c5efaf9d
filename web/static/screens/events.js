// Events: markets, fairs and shows. The list with search, type and status
// filters and the figures of every event; a form to plan a new one; one
// event's page (#/events/{id}) with its plan against its results, the sales
// and expenses recorded against it, the packing plan per product, the day at
// the market (the load pack for the phone, the import of the phone's results
// pack), the cash summary and the settlement of the cash drawer, its details
// and archiving. The event's own sales and expenses are its running totals;
// money reaches the books through the orders and expenses the import makes.
import { get, post, withQuery } from '../lib/api.js';
import { centsToDollarsText, dollarsToCents, money, moneyNode, todayIso } from '../lib/format.js';
import { FieldError, attempt, onAction, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { liveRegion, pager } from '../lib/lists.js';
import { stateOptions } from '../lib/states.js';
import { h, input, field, select, messageArea, table, screenHeader, card, checkLabel, downloadLink } from '../lib/ui.js';

const PAGE = 50;
const STATUS_BADGE = { applied: 'info', booked: 'info', planning: 'info', active: 'warn', completed: 'ok', cancelled: 'bad' };
const CHANNELS = [['cash', 'Cash'], ['card', 'Card'], ['stripe', 'Stripe'], ['square', 'Square'], ['shopify_pos', 'Shopify POS'],
  ['venmo', 'Venmo'], ['paypal', 'PayPal'], ['bandcamp', 'Bandcamp'], ['other', 'Other']];
const EXPENSE_TYPES = [['booth_fee', 'Booth fee'], ['booking_fee', 'Booking fee'], ['application_fee', 'Application fee'],
  ['travel', 'Travel'], ['lodging', 'Lodging'], ['meals', 'Meals'], ['parking', 'Parking'], ['supplies', 'Supplies'],
  ['marketing', 'Marketing'], ['crew', 'Crew'], ['other', 'Other']];
const QUANTITIES = [['qty_planned', 'Planned'], ['qty_packed', 'Packed'], ['qty_sold', 'Sold'], ['qty_returned', 'Returned']];
const label = (list, key) => list.find(([k]) => k === key)?.[1] || key;
const statusBadge = (e) => h('span', { class: `badge ${STATUS_BADGE[e.status] || ''}`.trim(), text: e.status_label });
const tile = (text, cents) => h('div', { class: 'tile' }, h('div', { class: 'label', text }), h('div', { class: 'value' }, moneyNode(cents)));
const place = (e) => [e.venue, e.city, e.state].filter(Boolean).join(', ');
const dates = (e) => (e.end_date && e.end_date !== e.start_date ? `${e.start_date || '…'} – ${e.end_date}` : e.start_date || '');
const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

export async function render(root, ctx, { rest, query }) {
  if (rest.length) return renderEvent(root, ctx, rest[0]);
  return renderList(root, ctx, query);
}

// ---- the list ----------------------------------------------------------------

async function renderList(root, ctx, query) {
  const msg = messageArea();
  root.append(screenHeader({ title: 'Events',
    intro: 'Markets, fairs, conventions and shows: what each one should cost and bring in, and what it did.' }), msg);
  const vocab = await attempt(msg, () => Promise.all([get('/api/events/types'), get('/api/events/statuses')]));
  if (!vocab) return;
  const [{ event_types: types }, { statuses }] = vocab;
  const typeChoices = types.map((t) => [t.event_type, t.label]);
  const statusChoices = statuses.map((s) => [s.status, s.label]);

  const offset = Math.max(0, Number(query.get('offset')) || 0);
  const shown = { search: query.get('search') || '', event_type: query.get('event_type') || '', status: query.get('status') || '',
    include_archived: query.get('include_archived') === '1' ? '1' : '' };
  const search = input({ type: 'search', name: 'search', value: shown.search, placeholder: 'Name, venue, city or notes' });
  const type = select([['', 'All types'], ...typeChoices], { name: 'event_type', value: shown.event_type });
  const status = select([['', 'All statuses'], ...statusChoices], { name: 'status', value: shown.status });
  const archived = h('input', { type: 'checkbox', id: 'events-archived', checked: !!shown.include_archived });
  const go = (o = 0) => ctx.navigate('events', [], { search: search.value.trim(), event_type: type.value, status: status.value,
    include_archived: archived.checked ? '1' : '', offset: o || '' });
  for (const el of [type, status, archived]) el.addEventListener('change', () => go());
  const filter = h('form', { class: 'toolbar', role: 'search', 'aria-label': 'Find events', onsubmit: (e) => { e.preventDefault(); go(); } },
    field('Search', search), h('button', { type: 'submit', class: 'secondary', text: 'Search' }),
    field('Type', type), field('Status', status), checkLabel(archived, 'Include archived events'));

  const summary = liveRegion(msg, () => get('/api/events/summary'), (s) => {
    const counts = statusChoices.filter(([k]) => s.statuses[k]).map(([k, text]) => `${text} ${s.statuses[k]}`).join(' · ');
    return [
      h('div', { class: 'summary-tiles' }, tile('Expected revenue', s.expected_revenue_cents), tile('Projected cost', s.projected_cost_cents),
        tile('Projected profit', s.projected_profit_cents), tile('Actual revenue', s.actual_revenue_cents),
        tile('Actual expense', s.actual_expense_cents), tile('Actual profit', s.actual_profit_cents)),
      h('dl', { class: 'summary' }, h('dt', { text: 'Events by status' }), h('dd', { text: counts || 'None yet' })),
    ];
  });
  const list = liveRegion(msg, () => get(withQuery('/api/events', { ...shown, limit: PAGE, offset })), (page) => {
    if (!page.events.length) {
      const filtered = shown.search || shown.event_type || shown.status;
      return h('p', { class: 'empty', text: filtered ? 'No events match these filters.' : 'No events yet. Plan one below.' });
    }
    return [
      table(['Event', 'Type', 'Status', 'Dates', 'Place', ['Expected revenue', 'num'], ['Actual revenue', 'num'], ['Actual profit', 'num']],
        page.events.map((e) => h('tr', { dataset: { id: e.id } },
          h('td', {}, h('a', { href: `#/events/${e.id}`, text: e.name })), h('td', { text: e.event_type_label }),
          h('td', {}, statusBadge(e)), h('td', { text: dates(e) }), h('td', { text: place(e) }),
          h('td', { class: 'num' }, moneyNode(e.expected_revenue_cents)), h('td', { class: 'num' }, moneyNode(e.actual_revenue_cents)),
          h('td', { class: 'num' }, moneyNode(e.actual_profit_cents)))), { stack: true }),
      page.total > page.events.length || offset ? pager({ offset, size: PAGE, count: page.events.length, total: page.total,
        noun: 'Events', previous: '← Previous', next: 'Next →', go }) : null,
    ];
  });
  const reload = () => Promise.all([summary.reload(), list.reload()]);
  root.append(card({ id: 'events-figures', title: 'All events' }, summary), filter,
    h('section', { class: 'card', 'aria-label': 'Events' }, list), newEventCard(typeChoices, statusChoices, reload));
  await reload();
}

// The fields of an event, filled from `e` when editing. `values()` reads them
// for the service (every field, so an emptied one is cleared); `refusals` puts
// the service's messages under their fields.
function eventFields(typeChoices, statusChoices, e = {}) {
  const moneyField = (name, cents) => moneyInput({ name, value: cents ? centsToDollarsText(cents) : '' });
  const c = {
    name: input({ name: 'name', value: e.name || '', autocomplete: 'off' }),
    type: select(typeChoices, { name: 'event_type', value: e.event_type || 'other' }),
    status: select(statusChoices, { name: 'status', value: e.status || 'idea' }),
    start: input({ type: 'date', name: 'start_date', value: e.start_date || '' }),
    end: input({ type: 'date', name: 'end_date', value: e.end_date || '' }),
    deadline: input({ type: 'date', name: 'application_deadline', value: e.application_deadline || '' }),
    venue: input({ name: 'venue', value: e.venue || '' }), city: input({ name: 'city', value: e.city || '' }),
    state: select(stateOptions('No state'), { name: 'state' }), country: input({ name: 'country', value: e.country || 'US' }),
    fee: moneyField('table_fee', e.table_fee_cents), travel: moneyField('travel_budget', e.travel_budget_cents),
    expected: moneyField('expected_revenue', e.expected_revenue_cents), notes: h('textarea', { name: 'notes', rows: 2 }),
  };
  // A state outside the list (one typed elsewhere) stays as stored.
  if (e.state && ![...c.state.options].some((o) => o.value === e.state)) c.state.append(h('option', { value: e.state, text: e.state }));
  c.state.value = e.state || '';
  c.notes.value = e.notes || '';
  const grid = h('div', { class: 'grid' },
    field('Event name', c.name, { required: true }), field('Type', c.type), field('Status', c.status),
    field('Starts', c.start), field('Ends', c.end), field('Application deadline', c.deadline),
    field('Venue', c.venue), field('City', c.city), field('State', c.state), field('Country', c.country),
    field('Table fee ($)', c.fee), field('Travel budget ($)', c.travel), field('Expected revenue ($)', c.expected),
    field('Notes', c.notes, { wide: true }));
  const values = () => ({
    name: c.name.value, event_type: c.type.value, status: c.status.value, start_date: c.start.value, end_date: c.end.value,
    application_deadline: c.deadline.value, venue: c.venue.value, city: c.city.value, state: c.state.value, country: c.country.value,
    table_fee_cents: readMoney(c.fee, { nonNegative: 'The table fee cannot be negative.' }) ?? 0,
    travel_budget_cents: readMoney(c.travel, { nonNegative: 'The travel budget cannot be negative.' }) ?? 0,
    expected_revenue_cents: readMoney(c.expected, { nonNegative: 'The expected revenue cannot be negative.' }) ?? 0,
    notes: c.notes.value,
  });
  const refusals = [[/^Event name/, c.name], [/^event_type/, c.type], [/^status/, c.status], [/^table_fee/, c.fee],
    [/^travel_budget/, c.travel], [/^expected_revenue/, c.expected]];
  const clear = () => {
    for (const el of [c.name, c.start, c.end, c.deadline, c.venue, c.city, c.state, c.fee, c.travel, c.expected, c.notes]) el.value = '';
    c.type.value = 'other';
    c.status.value = 'idea';
    c.country.value = 'US';
  };
  return { c, grid, values, refusals, clear };
}

function newEventCard(typeChoices, statusChoices, reload) {
  const f = eventFields(typeChoices, statusChoices);
  const result = messageArea();
  const form = h('form', { novalidate: true }, f.grid,
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save event' })), result);
  onSubmit(form, { message: result, busyText: 'Saving…', fields: f.refusals }, async () => {
    const saved = await post('/api/events', f.values());
    f.clear();
    await reload();
    result.ok(`Saved “${saved.name}”: projected profit ${money(saved.projected_profit_cents)}.`);
    result.append(' ', h('a', { href: `#/events/${saved.id}`, text: 'Open it' }));
  });
  return card({ id: 'new-event', title: 'Plan an event',
    intro: 'The table fee and travel budget are the projected cost; what you expect to sell, less that cost, is the projected profit.' }, form);
}

// ---- one event ---------------------------------------------------------------

async function renderEvent(root, ctx, rawId) {
  const msg = messageArea();
  const id = Number(rawId);
  const header = screenHeader({ title: 'Event' });
  root.append(h('p', {}, h('a', { href: '#/events', text: '← All events' })), header, msg);
  if (!Number.isInteger(id) || id <= 0) {
    msg.error('There is no such event.');
    return;
  }
  const body = liveRegion(msg, () => Promise.all([get(`/api/events/${id}`), get('/api/products'),
    get('/api/events/types'), get('/api/events/statuses')]), ([event, products, types, statuses]) => {
    header.heading.textContent = event.name;
    const productName = (pid) => {
      const p = products.find((x) => x.id === pid);
      return p ? `${p.sku} · ${p.name}` : `Product ${pid}`;
    };
    return [figuresCard(event), salesCard(event), expensesCard(event), planCard(event, products, productName),
      detailsCard(event, types.event_types.map((t) => [t.event_type, t.label]), statuses.statuses.map((s) => [s.status, s.label])),
      event.status === 'archived' ? null : archiveCard(event)];
  });
  const cash = liveRegion(msg, () => get(`/api/events/${id}/cash-summary`), (s) => h('div', { class: 'summary-tiles' },
    tile('Cash sales', s.cash_sales_cents), tile('Cash paid out', s.cash_out_cents), tile('Expected deposit', s.expected_deposit_cents)));
  root.append(body);
  // Nothing to take to the market for an event that cannot be read.
  if (!(await body.reload())) return;
  root.append(marketCard(), cashCard());
  await cash.reload();

  async function done(text) {
    await body.reload();
    msg.ok(text);
  }

  function figuresCard(e) {
    const row = (t, v) => (v === null || v === undefined || v === '' ? null : [h('dt', { text: t }), h('dd', {}, v)]);
    return card({ id: 'event-figures', title: 'Plan and results' },
      h('div', { class: 'summary-tiles' }, tile('Projected cost', e.projected_cost_cents), tile('Projected profit', e.projected_profit_cents),
        tile('Actual revenue', e.actual_revenue_cents), tile('Actual expense', e.actual_expense_cents), tile('Actual profit', e.actual_profit_cents)),
      h('dl', { class: 'summary' },
        row('Status', statusBadge(e)), row('Type', e.event_type_label), row('Dates', dates(e)), row('Place', [place(e), e.country].filter(Boolean).join(' · ')),
        row('Application deadline', e.application_deadline), row('Table fee', moneyNode(e.table_fee_cents)),
        row('Travel budget', moneyNode(e.travel_budget_cents)), row('Expected revenue', moneyNode(e.expected_revenue_cents)), row('Notes', e.notes)));
  }

  function salesCard(e) {
    const rows = e.sales.map((s) => h('tr', { dataset: { id: s.id } },
      h('td', { text: s.sale_date }), h('td', { text: label(CHANNELS, s.channel) }),
      h('td', { class: 'num' }, moneyNode(s.amount_cents)), h('td', { class: 'num' }, moneyNode(s.tax_cents)),
      h('td', {}, s.order_id ? h('a', { href: `#/orders/${s.order_id}`, text: `Order ${s.order_id}` }) : ''), h('td', { text: s.notes || '' })));
    const c = {
      amount: moneyInput({ name: 'sale_amount' }), tax: moneyInput({ name: 'sale_tax' }),
      date: input({ type: 'date', name: 'sale_date', value: todayIso() }), channel: select(CHANNELS, { name: 'channel', value: 'cash' }),
      notes: input({ name: 'sale_notes', placeholder: 'Optional' }),
    };
    const form = h('form', { novalidate: true },
      h('div', { class: 'grid' }, field('Amount ($)', c.amount, { required: true, hint: 'Before tax.' }), field('Tax ($)', c.tax),
        field('Date', c.date), field('Channel', c.channel), field('Notes', c.notes)),
      h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Add sale' })));
    onSubmit(form, { message: msg, busyText: 'Adding…', fields: [[/^Sale amount|^amount/, c.amount], [/^tax/, c.tax], [/^channel/, c.channel]] },
      async () => {
        const s = await post(`/api/events/${e.id}/sales`, { amount_cents: readMoney(c.amount) ?? 0, tax_cents: readMoney(c.tax) ?? 0,
          sale_date: c.date.value, channel: c.channel.value, notes: c.notes.value });
        await done(`Added a sale of ${money(s.amount_cents)}.`);
      });
    return card({ id: 'event-sales', title: 'Sales',
      intro: 'Sales counted toward this event’s revenue (before tax). Sales recorded here do not reach the books; the results pack’s orders do.' },
    rows.length ? table(['Date', 'Channel', ['Amount', 'num'], ['Tax', 'num'], 'Order', 'Notes'], rows, { stack: true })
      : h('p', { class: 'empty', text: 'No sales recorded yet.' }), h('h3', { text: 'Add a sale' }), form);
  }

  function expensesCard(e) {
    const rows = e.expenses.map((x) => h('tr', { dataset: { id: x.id } },
      h('td', { text: x.expense_date }), h('td', { text: label(EXPENSE_TYPES, x.expense_type) }), h('td', { text: x.vendor || '' }),
      h('td', { class: 'num' }, moneyNode(x.amount_cents)), h('td', { text: x.notes || '' })));
    const c = {
      amount: moneyInput({ name: 'expense_amount' }), date: input({ type: 'date', name: 'expense_date', value: todayIso() }),
      type: select(EXPENSE_TYPES, { name: 'expense_type', value: 'other' }), vendor: input({ name: 'vendor' }),
      notes: input({ name: 'expense_notes', placeholder: 'Optional' }),
    };
    const form = h('form', { novalidate: true },
      h('div', { class: 'grid' }, field('Amount ($)', c.amount, { required: true }), field('Date', c.date), field('Expense type', c.type),
        field('Vendor', c.vendor), field('Notes', c.notes)),
      h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Add expense' })));
    onSubmit(form, { message: msg, busyText: 'Adding…', fields: [[/^Expense amount|^amount/, c.amount], [/^expense_type/, c.type]] }, async () => {
      const x = await post(`/api/events/${e.id}/expenses`, { amount_cents: readMoney(c.amount) ?? 0, expense_date: c.date.value,
        expense_type: c.type.value, vendor: c.vendor.value, notes: c.notes.value });
      await done(`Added an expense of ${money(x.amount_cents)}.`);
    });
    return card({ id: 'event-expenses', title: 'Expenses',
      intro: 'Costs counted against this event. Recording one here does not book it; cash paid out at the market is booked by the results pack.' },
    rows.length ? table(['Date', 'Type', 'Vendor', ['Amount', 'num'], 'Notes'], rows, { stack: true })
      : h('p', { class: 'empty', text: 'No expenses recorded yet.' }), h('h3', { text: 'Add an expense' }), form);
  }

  function planCard(e, products, productName) {
    const rows = e.inventory_plan.map((p) => h('tr', { dataset: { product: p.product_id } },
      h('td', { text: productName(p.product_id) }), QUANTITIES.map(([k]) => h('td', { class: 'num', text: String(p[k]) })),
      h('td', { class: 'num', text: String(p.expected_return_qty) }),
      h('td', { class: p.shrink_or_overage_qty < 0 ? 'num negative' : 'num', text: String(p.shrink_or_overage_qty).replace('-', '\u2212') }),
      h('td', { text: p.notes || '' })));
    const offered = products.filter((p) => p.is_active || e.inventory_plan.some((r) => r.product_id === p.id));
    const product = select([['', 'Choose a product'], ...offered.map((p) => [p.id, `${p.sku} · ${p.name} (${p.on_hand} on hand)`])], { name: 'product_id' });
    const qty = Object.fromEntries(QUANTITIES.map(([k]) => [k, input({ name: k, inputmode: 'numeric', value: '0' })]));
    const notes = input({ name: 'plan_notes', placeholder: 'Optional' });
    // Picking a product already planned shows its row, to be changed.
    product.addEventListener('change', () => {
      const row = e.inventory_plan.find((r) => String(r.product_id) === product.value);
      for (const [k] of QUANTITIES) qty[k].value = String(row ? row[k] : 0);
      notes.value = row?.notes || '';
    });
    const form = h('form', { novalidate: true },
      h('div', { class: 'grid' }, field('Product', product, { required: true }), QUANTITIES.map(([k, text]) => field(text, qty[k])), field('Notes', notes)),
      h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save plan row' })));
    onSubmit(form, { message: msg, busyText: 'Saving…',
      fields: [[/^Valid product_id/, product], ...QUANTITIES.map(([k]) => [new RegExp(`^${k} `), qty[k]])] }, async () => {
      if (!product.value) throw new FieldError(product, 'Choose a product.');
      const body = { notes: notes.value };
      for (const [k, text] of QUANTITIES) {
        const t = qty[k].value.trim();
        if (t && !/^\d+$/.test(t)) throw new FieldError(qty[k], `${text}: type a whole number of units.`);
        body[k] = t ? Number(t) : 0;
      }
      const saved = await post(`/api/events/${e.id}/inventory/${product.value}`, body);
      await done(`Saved the plan for ${productName(saved.product_id)}: ${saved.expected_return_qty} expected back.`);
    });
    return card({ id: 'event-plan', title: 'Packing plan',
      intro: 'Units per product: planned, packed, sold and returned. Expected back is packed less sold; a negative shrink means units are missing.' },
    rows.length ? table(['Product', ...QUANTITIES.map(([, text]) => [text, 'num']), ['Expected back', 'num'], ['Shrink or overage', 'num'], 'Notes'],
      rows, { stack: true }) : h('p', { class: 'empty', text: 'Nothing planned yet.' }), h('h3', { text: 'Plan a product' }), form);
  }

  function detailsCard(e, typeChoices, statusChoices) {
    const f = eventFields(typeChoices, statusChoices, e);
    const form = h('form', { novalidate: true }, f.grid,
      h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'secondary', text: 'Save changes' })));
    onSubmit(form, { message: msg, busyText: 'Saving…', fields: f.refusals }, async () => {
      const saved = await post(`/api/events/${e.id}`, f.values());
      await done(`Saved “${saved.name}”.`);
    });
    return card({ id: 'event-details', title: 'Details and plan' }, form);
  }

  function archiveCard(e) {
    const button = onAction(h('button', { type: 'button', class: 'danger', text: 'Archive event' }), {
      message: msg, busyText: 'Archiving…',
      confirm: { title: 'Archive this event?', confirmLabel: 'Archive event',
        message: `“${e.name}” leaves the list of events unless archived ones are included. Its sales, expenses and plan are kept.` },
    }, async () => {
      const saved = await post(`/api/events/${e.id}/archive`);
      await done(`“${saved.name}” is archived.`);
    });
    return card({ id: 'event-archive', title: 'Archive' }, h('div', { class: 'actions' }, button));
  }

  // The day at the market: the phone takes the load pack and brings back a
  // results pack, which becomes orders, giveaways, trips and cash purchases.
  function marketCard() {
    const file = h('input', { type: 'file', name: 'results_pack', accept: '.json,application/json' });
    const result = messageArea();
    const report = h('div');
    const form = h('form', { novalidate: true },
      h('div', { class: 'grid' }, field('Results pack from the phone', file, { required: true,
        hint: 'The .json file the phone app saves at the end of the day. Importing the same file again adds only what is missing.' })),
      h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Import results' })), result, report);
    onSubmit(form, { message: result, busyText: 'Importing…' }, async () => {
      report.replaceChildren();
      const chosen = file.files[0];
      if (!chosen) throw new FieldError(file, 'Choose the results pack file first.');
      let pack;
      try {
        pack = JSON.parse(await chosen.text());
      } catch {
        throw new FieldError(file, 'This file is not a results pack: it is not JSON.');
      }
      if (pack && pack.event_id !== undefined && Number(pack.event_id) !== id) {
        throw new FieldError(file, `This results pack belongs to another event (number ${pack.event_id}). Open that event to import it.`);
      }
      const s = await post('/api/events/import-results', pack, { okFalseIsError: false });
      report.replaceChildren(...importReport(s));
      file.value = '';
      await Promise.all([body.reload(), cash.reload()]);
      if (s.already_imported) result.info('This results pack was imported before; nothing new was added. What it brought in:');
      else if (s.errors.length) result.error(`Part of the results pack was not imported (${plural(s.errors.length, 'problem', 'problems')}). Fix what is listed and import the same file again; what went in is skipped.`);
      else result.ok(`Imported the results pack: ${plural(s.orders_created, 'order', 'orders')} created.`);
    });
    return card({ id: 'event-market', title: 'At the market',
      intro: 'Load the phone before the event, record the day on it, then import what it brought back.' },
    h('div', { class: 'actions' }, downloadLink(`/api/events/${id}/load-pack.json`, 'Download load pack'),
      h('a', { href: withQuery('/mobile', { event: id }), class: 'button secondary', target: '_blank', rel: 'noopener', text: 'Open the phone app' })),
    h('h3', { text: 'Import a results pack' }), form);
  }

  function importReport(s) {
    const row = (t, v) => [h('dt', { text: t }), h('dd', {}, v)];
    const items = (title, texts) => (texts.length ? [h('h4', { text: title }), h('ul', {}, texts.map((t) => h('li', { text: t })))] : []);
    return [
      h('dl', { class: 'summary' },
        row('Orders created', String(s.orders_created)), row('Cash sales', moneyNode(s.cash_sales_cents)),
        row('Tax collected', moneyNode(dollarsToCents(s.tax_collected))), row('Units given away', String(s.comps_units)),
        row('Trips logged', String(s.mileage_entries)), row('Cash purchases', String(s.cash_out_entries))),
      s.orders.length ? h('ul', {}, s.orders.map((o) => h('li', {},
        h('a', { href: `#/orders/${o.id}`, text: o.order_number }), ` · ${o.date} · `, moneyNode(dollarsToCents(o.total))))) : null,
      ...items('Skipped (already in the books)', s.skipped),
      ...items('Not imported', s.errors),
    ];
  }

  function cashCard() {
    const deposit = moneyInput({ name: 'deposit' });
    const note = input({ name: 'settle_note', placeholder: 'Optional' });
    const result = messageArea();
    const form = h('form', { novalidate: true },
      h('div', { class: 'grid' }, field('Deposited ($)', deposit, { required: true, hint: 'The cash you actually took to the bank.' }),
        field('Note', note)),
      h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Settle the drawer' })), result);
    onSubmit(form, { message: result, busyText: 'Settling…', fields: [[/^deposit/, deposit]] }, async () => {
      const cents = readMoney(deposit, { required: 'Type the amount deposited.', nonNegative: 'The deposit cannot be negative.' });
      const s = await post(`/api/events/${id}/settle`, { deposit: centsToDollarsText(cents), note: note.value });
      const expected = money(dollarsToCents(s.expected_deposit));
      result.ok(s.variance_kind === 'exact' ? `The deposit matches the expected ${expected}; nothing was booked.`
        : `${s.variance_kind === 'short' ? 'Short' : 'Over'} by ${money(Math.abs(s.variance_cents))}: expected ${expected}, deposited ${money(cents)}. The difference is booked to Cash Over & Short.`);
      result.append(h('p', { text: `Next: ${s.next_step}` }));
      deposit.value = '';
      note.value = '';
    });
    return card({ id: 'event-cash', title: 'Cash drawer',
      intro: 'Cash sales from the imported orders less cash paid out at the market is what should reach the bank. Settling again after a recount books only the change.' },
    cash, h('h3', { text: 'Settle the drawer' }), form);
  }
}
