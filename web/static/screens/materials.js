// Materials: what the owner buys to make things, with the quantity on hand
// and the cost per unit (the weighted average of the purchases received).
// Search, add and edit, correct a count, receive a purchase (the one change
// that reaches the ledger), archive. Costs travel as cents.
import { get, post, withQuery } from '../lib/api.js';
import { money, moneyNode, quantity, todayIso } from '../lib/format.js';
import { FieldError, onAction, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { liveRegion, pager } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, screenHeader, card, checkLabel } from '../lib/ui.js';

const PAGE = 50;
const UNIT_LABELS = { each: 'each', sheet: 'sheet', yard: 'yard', oz: 'oz', ml: 'ml', lb: 'lb', roll: 'roll', other: 'other' };
const PAYMENT_METHODS = [['bank', 'Bank account'], ['cash', 'Cash'], ['check', 'Check'], ['paypal', 'PayPal'],
  ['venmo', 'Venmo'], ['square', 'Square'], ['stripe', 'Stripe'], ['other', 'Other (bank account)']];

/** A number typed in `control` (a decimal, signed when asked); null when empty. */
function readNumber(control, message, { signed = false } = {}) {
  const t = control.value.trim().replace('\u2212', '-');
  if (t === '') return null;
  if (!(signed ? /^-?(\d+\.?\d*|\.\d+)$/ : /^(\d+\.?\d*|\.\d+)$/).test(t)) throw new FieldError(control, message);
  return Number(t);
}

export async function render(root, ctx, { query }) {
  const msg = messageArea();
  const offset = Math.max(0, Number(query.get('offset')) || 0);
  const search = input({ type: 'search', name: 'search', value: query.get('search') || '', placeholder: 'Name, SKU, supplier or notes' });
  const showArchived = h('input', { type: 'checkbox', id: 'materials-archived', checked: query.get('archived') === '1' });
  const go = (o = 0) => ctx.navigate('materials', [], { search: search.value.trim(), archived: showArchived.checked ? '1' : '', offset: o || '' });
  showArchived.addEventListener('change', () => go());
  const filter = h('form', { class: 'toolbar', role: 'search', 'aria-label': 'Find materials', onsubmit: (e) => { e.preventDefault(); go(); } },
    field('Search', search), h('button', { type: 'submit', class: 'secondary', text: 'Search' }),
    checkLabel(showArchived, 'Show archived materials'));

  let units = Object.keys(UNIT_LABELS);
  const list = liveRegion(msg, async () => {
    const [page, all] = await Promise.all([
      get(withQuery('/api/materials', { search: query.get('search') || '', active_only: showArchived.checked ? '0' : '1', limit: PAGE, offset })),
      get(withQuery('/api/materials', { limit: 500 }))]);
    return { page, all };
  }, ({ page, all }) => {
    units = page.units;
    editor.setUnits(units);
    adjuster.setMaterials(all.materials);
    receiver.setMaterials(all.materials);
    if (!page.materials.length) {
      const searched = !!query.get('search');
      return h('p', { class: 'empty', text: searched ? 'No materials match that search.' : 'No materials yet. Add one below.' });
    }
    return [
      table(['SKU', 'Material', ['On hand', 'num'], ['Cost per unit', 'num'], ['Value', 'num'], 'Actions'],
        page.materials.map(materialRow), { stack: true }),
      page.total > page.materials.length || offset ? pager({ offset, size: PAGE, count: page.materials.length, total: page.total,
        noun: 'Materials', previous: '← Previous', next: 'Next →', go }) : null,
    ];
  });

  function materialRow(m) {
    const act = (label, work, confirm = null) => onAction(
      h('button', { type: 'button', class: 'secondary small', text: label, 'aria-label': `${label}: ${m.name}` }),
      { message: msg, confirm }, work);
    const setActive = (active) => async () => {
      await post(`/api/materials/${m.id}`, { is_active: active });
      await reloadAll();
      msg.ok(active ? `“${m.name}” is active again.` : `“${m.name}” is archived.`);
    };
    const actions = [act('Edit', () => editor.edit(m))];
    if (m.is_active) {
      actions.push(act('Receive', () => receiver.choose(m)), act('Adjust', () => adjuster.choose(m)),
        act('Archive', setActive(false), { title: 'Archive this material?',
          message: `“${m.name}” (${m.sku}) will leave the active list and cannot be added to a bill of materials. Bills that use it keep it.`,
          confirmLabel: 'Archive' }));
    } else {
      actions.push(act('Restore', setActive(true)));
    }
    return h('tr', { dataset: { sku: m.sku } },
      h('td', { text: m.sku }),
      h('td', {}, h('strong', { text: m.name }), m.is_active ? null : h('div', {}, h('span', { class: 'badge', text: 'Archived' })),
        h('div', { class: 'muted', text: [m.supplier, m.notes?.split('\n')[0]].filter(Boolean).join(' · ') })),
      h('td', { class: 'num', text: `${quantity(m.quantity_on_hand)} ${UNIT_LABELS[m.unit_of_measure] || m.unit_of_measure}` }),
      h('td', { class: 'num' }, moneyNode(m.cost_per_unit)),
      h('td', { class: 'num' }, moneyNode(Math.round(m.inventory_value_cents))),
      h('td', {}, h('div', { class: 'actions tight' }, actions)));
  }

  const reloadAll = () => list.reload();
  const editor = materialCard(reloadAll);
  const adjuster = adjustCard(reloadAll);
  const receiver = receiveCard(reloadAll);
  root.append(
    screenHeader({ title: 'Materials',
      intro: 'What you buy to make your products: how much is on hand and what each unit cost, averaged over your purchases.' }),
    msg, filter, h('section', { class: 'card', 'aria-label': 'Materials' }, list),
    editor.section, receiver.section, adjuster.section);
  await list.reload();
}

function materialCard(reload) {
  const c = {
    sku: input({ name: 'sku', autocomplete: 'off' }), name: input({ name: 'name' }), unit: select([], { name: 'unit_of_measure' }),
    quantity: input({ name: 'quantity_on_hand', inputmode: 'decimal', value: '0' }), cost: moneyInput({ name: 'cost_per_unit' }),
    supplier: input({ name: 'supplier' }), notes: h('textarea', { name: 'notes', rows: 2 }),
  };
  const quantityField = field('Opening quantity', c.quantity, { hint: 'Counted now; no ledger entry is made for it.' });
  const heading = h('h2', { id: 'material-form-title', text: 'Add a material' });
  const submit = h('button', { type: 'submit', class: 'primary', text: 'Add material' });
  const cancel = h('button', { type: 'button', class: 'secondary', text: 'Cancel editing', hidden: true });
  const result = messageArea();
  let editing = null;
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('SKU', c.sku, { required: true }), field('Material name', c.name, { required: true }),
      field('Unit of measure', c.unit), quantityField, field('Cost per unit ($)', c.cost), field('Supplier', c.supplier),
      field('Notes', c.notes, { wide: true })),
    h('div', { class: 'actions' }, submit, cancel), result);
  const section = h('section', { class: 'card', 'aria-labelledby': heading.id }, heading, form);

  const setMode = (m) => {
    editing = m;
    heading.textContent = m ? `Edit ${m.sku}` : 'Add a material';
    submit.textContent = m ? 'Save changes' : 'Add material';
    cancel.hidden = !m;
    // A count is corrected with Adjust, so that the change is recorded.
    quantityField.hidden = !!m;
    c.sku.value = m?.sku || ''; c.name.value = m?.name || ''; c.unit.value = m?.unit_of_measure || 'each';
    c.quantity.value = '0'; c.cost.value = m ? (m.cost_per_unit / 100).toFixed(2) : '';
    c.supplier.value = m?.supplier || ''; c.notes.value = m?.notes || '';
  };
  cancel.addEventListener('click', () => { result.clear(); setMode(null); });

  onSubmit(form, {
    message: result, busyText: 'Saving…',
    fields: [[/sku/i, c.sku], [/^Material name/, c.name], [/^unit_of_measure/, c.unit], [/^quantity_on_hand/, c.quantity],
      [/^cost_per_unit/, c.cost]],
  }, async () => {
    const cents = readMoney(c.cost, { nonNegative: 'The cost per unit cannot be negative.' });
    const body = { sku: c.sku.value, name: c.name.value, unit_of_measure: c.unit.value, cost_per_unit: cents ?? 0,
      supplier: c.supplier.value, notes: c.notes.value };
    if (!editing) body.quantity_on_hand = readNumber(c.quantity, 'Type a quantity such as 12 or 2.5.') ?? 0;
    const saved = await post(editing ? `/api/materials/${editing.id}` : '/api/materials', body);
    const verb = editing ? 'Saved' : 'Added';
    setMode(null);
    await reload();
    result.ok(`${verb} “${saved.name}” (${saved.sku}).`);
  });
  setMode(null);
  return {
    section,
    setUnits(units) {
      const keep = c.unit.value || 'each';
      c.unit.replaceChildren(...units.map((u) => h('option', { value: u, text: UNIT_LABELS[u] || u })));
      c.unit.value = units.includes(keep) ? keep : 'each';
    },
    edit(m) {
      result.clear();
      setMode(m);
      section.scrollIntoView({ block: 'start' });
      c.sku.focus();
    },
  };
}

/** A <select> of the active materials, keeping the chosen one when it is still there. */
function materialPicker(name) {
  const el = select([['', 'Choose a material']], { name });
  el.setMaterials = (all) => {
    const keep = el.value;
    el.replaceChildren(h('option', { value: '', text: 'Choose a material' }),
      ...all.filter((m) => m.is_active).map((m) => h('option', { value: m.id, text: `${m.sku} · ${m.name}` })));
    el.value = [...el.options].some((o) => o.value === keep) ? keep : '';
  };
  return el;
}

function receiveCard(reload) {
  const material = materialPicker('material_id');
  const qty = input({ name: 'quantity', inputmode: 'decimal' });
  const cost = moneyInput({ name: 'unit_cost' });
  const date = input({ type: 'date', name: 'date', value: todayIso() });
  const method = select(PAYMENT_METHODS, { name: 'payment_method' });
  const vendor = input({ name: 'vendor' });
  const reference = input({ name: 'reference', placeholder: 'Invoice or receipt number' });
  const result = messageArea();
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('Material', material, { required: true }), field('Quantity received', qty, { required: true }),
      field('Cost per unit ($)', cost, { required: true }), field('Date', date), field('Paid from', method), field('Vendor', vendor),
      field('Reference', reference)),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Receive purchase' })), result);
  onSubmit(form, {
    message: result, busyText: 'Receiving…',
    fields: [[/^(quantity|Quantity must)/, qty], [/^(unit_cost|Unit cost)/, cost], [/^Material .* not found/, material]],
  }, async () => {
    if (!material.value) throw new FieldError(material, 'Choose a material.');
    const q = readNumber(qty, 'Type a quantity such as 12 or 2.5.');
    if (!q) throw new FieldError(qty, 'Quantity must be greater than zero.');
    const cents = readMoney(cost, { required: 'Type what one unit cost.', positive: 'Unit cost must be greater than zero.' });
    const got = await post(`/api/materials/${material.value}/receive`, {
      quantity: q, unit_cost_cents: cents, date: date.value, payment_method: method.value, vendor: vendor.value, reference: reference.value,
    });
    const m = got.material;
    qty.value = ''; cost.value = ''; reference.value = '';
    await reload();
    result.ok(`Received ${quantity(q)} × ${m.sku}. On hand ${quantity(m.quantity_on_hand)} at ${money(m.cost_per_unit)} each; entry #${got.transaction_id} in the ledger.`);
  });
  const section = card({ id: 'receive-material', title: 'Receive a purchase',
    intro: 'Adds to the quantity on hand, averages the cost per unit and records the payment in the ledger.' }, form);
  return {
    section,
    setMaterials: material.setMaterials,
    choose(m) {
      result.clear();
      material.value = String(m.id);
      if (m.supplier && !vendor.value) vendor.value = m.supplier;
      section.scrollIntoView({ block: 'start' });
      qty.focus();
    },
  };
}

function adjustCard(reload) {
  const material = materialPicker('adjust_material_id');
  const delta = input({ name: 'delta', inputmode: 'decimal' });
  const note = input({ name: 'note', placeholder: 'Why: a count, spoilage, a mistake…' });
  const result = messageArea();
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('Material', material, { required: true }),
      field('Change in quantity', delta, { required: true, hint: 'Negative to take away, e.g. −2.' }), field('Note', note)),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Adjust quantity' })), result);
  onSubmit(form, {
    message: result, busyText: 'Adjusting…',
    fields: [[/^delta|^Quantity adjustment/, delta], [/^Material .* not found/, material]],
  }, async () => {
    if (!material.value) throw new FieldError(material, 'Choose a material.');
    const d = readNumber(delta, 'Type a change such as 3 or −2.5.', { signed: true });
    if (!d) throw new FieldError(delta, 'delta cannot be zero.');
    const m = await post(`/api/materials/${material.value}/adjust`, { delta: d, note: note.value });
    delta.value = ''; note.value = '';
    await reload();
    result.ok(`Adjusted ${m.sku} by ${quantity(d)}: ${quantity(m.quantity_on_hand)} on hand.`);
  });
  const section = card({ id: 'adjust-material', title: 'Correct a quantity',
    intro: 'For counts and losses. The change is kept in the material’s history; the ledger is not changed.' }, form);
  return {
    section,
    setMaterials: material.setMaterials,
    choose(m) {
      result.clear();
      material.value = String(m.id);
      section.scrollIntoView({ block: 'start' });
      delta.focus();
    },
  };
}
