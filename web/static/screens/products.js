// Products: the catalogue with its quantities on hand, low-stock marks,
// adding and editing products, archiving, recording stock movements and the
// price calculator, how each product is fulfilled and, with the
// bill-of-materials switch on, what one unit is made of. Costs and prices
// travel as dollars (fulfillment costs as cents); the screen shows them
// through the kit's money format.
import { get, post, withQuery } from '../lib/api.js';
import { money, moneyNode, dollarsToCents, todayIso } from '../lib/format.js';
import { FieldError, onAction, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { liveRegion } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, screenHeader, card, checkLabel, errorSlot } from '../lib/ui.js';

const TYPES = [['', 'No type'], ['physical', 'Physical'], ['print', 'Print'], ['digital', 'Digital'], ['bundle', 'Bundle'],
  ['service', 'Service'], ['other', 'Other']];
const MOVEMENTS = [['purchase', 'Purchase (adds)'], ['production', 'Production (adds)'], ['return', 'Return (adds)'],
  ['sale', 'Sale (takes away)'], ['giveaway', 'Giveaway (takes away)'], ['damage', 'Damage (takes away)'],
  ['loss', 'Loss (takes away)'], ['adjustment', 'Adjustment (+ or −)']];
const MOVEMENT_LABEL = Object.fromEntries(MOVEMENTS.map(([k, l]) => [k, l.replace(/ \(.*\)$/, '')]));

/** A dollar amount as the owner reads it. */
const dollarsNode = (d) => moneyNode(dollarsToCents(d));

/** A whole number typed in `control`; null when empty. */
function readWhole(control, message, { signed = false } = {}) {
  const t = control.value.trim();
  if (t === '') return null;
  if (!(signed ? /^[-−]?\d+$/ : /^\d+$/).test(t)) throw new FieldError(control, message);
  return Number(t.replace('−', '-'));
}

export async function render(root, ctx, { query }) {
  const msg = messageArea();
  const showArchived = h('input', { type: 'checkbox', id: 'products-archived', checked: query.get('archived') === '1' });
  showArchived.addEventListener('change', () => ctx.navigate('products', [], { archived: showArchived.checked ? '1' : '' }));

  const list = liveRegion(msg, async () => {
    const [all, low] = await Promise.all([
      get(withQuery('/api/products', { active_only: showArchived.checked ? '' : '1' })), get('/api/inventory/low-stock')]);
    return { all, low };
  }, ({ all, low }) => {
    movementForm.setProducts(all);
    priceForm.setProducts(all);
    billForm?.setProducts(all);
    fulfillForm.setProducts(all);
    const short = new Map(low.alerts.map((a) => [a.id, a]));
    if (!all.length) return h('p', { class: 'empty', text: showArchived.checked ? 'No products yet. Add one below.' : 'No active products. Add one below.' });
    return [
      low.count ? h('p', { class: 'hint warn', text: `${low.count} ${low.count === 1 ? 'product is' : 'products are'} at or below the reorder point.` }) : null,
      table(['SKU', 'Product', ['On hand', 'num'], ['Unit cost', 'num'], ['Sale price', 'num'], ['Value', 'num'], 'Actions'],
        all.map((p) => productRow(p, short.get(p.id))), { stack: true }),
    ];
  });

  function productRow(p, alert) {
    const act = (label, work, confirm = null) => onAction(
      h('button', { type: 'button', class: 'secondary small', text: label, 'aria-label': `${label}: ${p.name}` }),
      { message: msg, busyText: confirm ? '…' : null, confirm }, work);
    const actions = [act('Edit', () => productForm.edit(p))];
    if (p.is_active) {
      actions.push(act('Record movement', () => movementForm.choose(p)), act('Price', () => priceForm.choose(p)));
      if (billForm) actions.push(act('Bill of materials', () => billForm.choose(p)));
      actions.push(act('Fulfillment', () => fulfillForm.choose(p)));
      actions.push(
        act('Archive', async () => {
          await post(`/api/products/${p.id}`, { is_active: false });
          await list.reload();
          msg.ok(`“${p.name}” is archived.`);
        }, { title: 'Archive this product?', message: `“${p.name}” (${p.sku}) will leave the active list and take no new movements. Its history stays.`, confirmLabel: 'Archive' }));
    } else {
      actions.push(act('Restore', async () => {
        await post(`/api/products/${p.id}`, { is_active: true });
        await list.reload();
        msg.ok(`“${p.name}” is active again.`);
      }));
    }
    const marks = [];
    if (!p.is_active) marks.push(h('span', { class: 'badge', text: 'Archived' }));
    if (alert) marks.push(h('span', { class: 'badge warn', text: 'Low stock', title: `Reorder point ${alert.reorder_point}; ${alert.shortage} short` }));
    if (p.is_promo_item) marks.push(h('span', { class: 'badge info', text: 'Promo' }));
    return h('tr', { dataset: { sku: p.sku } },
      h('td', { text: p.sku }),
      h('td', {}, h('strong', { text: p.name }), marks.length ? h('div', {}, marks) : null,
        h('div', { class: 'muted', text: [TYPES.find(([k]) => k === p.type)?.[1], p.category !== p.type ? p.category : null, p.location].filter(Boolean).join(' · ') })),
      h('td', { class: 'num' }, p.track_inventory ? String(p.on_hand) : h('span', { class: 'muted', text: 'not tracked' }),
        p.reorder_point !== null ? h('div', { class: 'muted', text: `reorder at ${p.reorder_point}` }) : null),
      h('td', { class: 'num' }, dollarsNode(p.unit_cost)),
      h('td', { class: 'num' }, dollarsNode(p.sale_price)),
      h('td', { class: 'num' }, dollarsNode(p.inventory_value)),
      h('td', {}, h('div', { class: 'actions tight' }, actions)));
  }

  const movements = liveRegion(msg, () => get(withQuery('/api/movements', { limit: 20 })), (res) => {
    if (!res.movements.length) return h('p', { class: 'empty', text: 'No movements recorded yet.' });
    return table(['Date', 'Product', 'Movement', ['Quantity', 'num'], 'Notes'], res.movements.map((m) => h('tr', {},
      h('td', { text: m.movement_date }), h('td', { text: `${m.sku} · ${m.name}` }),
      h('td', { text: MOVEMENT_LABEL[m.movement_type] || m.movement_type }), h('td', { class: 'num', text: String(m.quantity) }),
      h('td', { class: 'muted', text: m.notes || '' }))), { stack: true });
  });
  const reloadAll = async () => { await list.reload(); await movements.reload(); };

  const productForm = productCard(reloadAll);
  const movementForm = movementCard(reloadAll);
  const priceForm = priceCard();
  const billForm = ctx.settings.enable_bom === '1' ? billCard() : null;
  const fulfillForm = fulfillmentCard();
  root.append(
    screenHeader({ title: 'Products', intro: 'What you sell or give away, how many you have on hand and what the stock is worth.' }),
    msg,
    h('form', { class: 'toolbar', 'aria-label': 'Filter products', onsubmit: (e) => e.preventDefault() }, checkLabel(showArchived, 'Show archived products')),
    h('section', { class: 'card', 'aria-label': 'Products' }, list),
    productForm.section, movementForm.section,
    card({ id: 'recent-movements', title: 'Recent movements' }, movements),
    priceForm.section, billForm?.section ?? null, fulfillForm.section);
  await list.reload();
  await movements.reload();
}

function productCard(reload) {
  const c = {
    sku: input({ name: 'sku', autocomplete: 'off' }), name: input({ name: 'name' }), type: select(TYPES, { name: 'type' }),
    category: input({ name: 'category' }), vendor: input({ name: 'vendor' }), location: input({ name: 'location' }),
    starting: input({ name: 'starting_qty', inputmode: 'numeric', value: '0' }), cost: moneyInput({ name: 'unit_cost' }),
    price: moneyInput({ name: 'sale_price' }), reorder: input({ name: 'reorder_point', inputmode: 'numeric' }),
    notes: input({ name: 'notes' }),
  };
  const box = (name, checked) => h('input', { type: 'checkbox', name, id: `product-${name}`, checked });
  const flags = { is_for_sale: box('is_for_sale', true), is_promo_item: box('is_promo_item', false),
    taxable: box('taxable', true), track_inventory: box('track_inventory', true) };
  const heading = h('h2', { id: 'product-form-title', text: 'Add a product' });
  const submit = h('button', { type: 'submit', class: 'primary', text: 'Add product' });
  const cancel = h('button', { type: 'button', class: 'secondary', text: 'Cancel editing', hidden: true });
  const result = messageArea();
  let editing = null;
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('SKU', c.sku, { required: true }), field('Product name', c.name, { required: true }),
      field('Type', c.type), field('Category', c.category, { hint: 'Left empty, the type is used.' }), field('Vendor', c.vendor),
      field('Location', c.location), field('Starting quantity', c.starting), field('Unit cost ($)', c.cost),
      field('Sale price ($)', c.price), field('Reorder point', c.reorder, { hint: 'Empty: no low-stock mark.' }), field('Notes', c.notes)),
    h('fieldset', { class: 'features' }, h('legend', { text: 'This product' }),
      checkLabel(flags.is_for_sale, 'Is for sale'), checkLabel(flags.is_promo_item, 'Is a promo / giveaway item'),
      checkLabel(flags.taxable, 'Is taxable'), checkLabel(flags.track_inventory, 'Track quantity on hand')),
    h('div', { class: 'actions' }, submit, cancel), result);
  const section = h('section', { class: 'card', 'aria-labelledby': heading.id }, heading, form);

  const fill = (p) => {
    c.sku.value = p?.sku || ''; c.name.value = p?.name || ''; c.type.value = p?.type || '';
    c.category.value = p?.category || ''; c.vendor.value = p?.vendor || ''; c.location.value = p?.location || '';
    c.starting.value = String(p?.starting_qty ?? 0);
    c.cost.value = p ? money(dollarsToCents(p.unit_cost)).replace(/[$,]/g, '') : '';
    c.price.value = p ? money(dollarsToCents(p.sale_price)).replace(/[$,]/g, '') : '';
    c.reorder.value = p?.reorder_point ?? ''; c.notes.value = p?.notes || '';
    flags.is_for_sale.checked = p ? p.is_for_sale : true; flags.is_promo_item.checked = p ? p.is_promo_item : false;
    flags.taxable.checked = p ? p.taxable : true; flags.track_inventory.checked = p ? p.track_inventory : true;
  };
  const setMode = (p) => {
    editing = p;
    heading.textContent = p ? `Edit ${p.sku}` : 'Add a product';
    submit.textContent = p ? 'Save changes' : 'Add product';
    cancel.hidden = !p;
    fill(p);
  };
  cancel.addEventListener('click', () => { result.clear(); setMode(null); });

  onSubmit(form, {
    message: result, busyText: 'Saving…',
    fields: [[/SKU/, c.sku], [/product type/, c.type], [/^Starting quantity/, c.starting], [/^Unit cost/, c.cost],
      [/^(Sale price|For-sale|Non-sale)/, c.price], [/^Reorder point/, c.reorder]],
  }, async () => {
    const cost = readMoney(c.cost, { nonNegative: 'Unit cost cannot be negative.' });
    const price = readMoney(c.price, { nonNegative: 'Sale price cannot be negative.' });
    const body = {
      sku: c.sku.value, name: c.name.value, type: c.type.value, category: c.category.value, vendor: c.vendor.value,
      location: c.location.value, starting_qty: readWhole(c.starting, 'Starting quantity must be a whole number.') ?? 0,
      unit_cost: (cost ?? 0) / 100, sale_price: (price ?? 0) / 100,
      reorder_point: readWhole(c.reorder, 'Reorder point must be a whole number.') ?? '', notes: c.notes.value,
    };
    for (const [k, b] of Object.entries(flags)) body[k] = b.checked;
    const saved = await post(editing ? `/api/products/${editing.id}` : '/api/products', body);
    const verb = editing ? 'Saved' : 'Added';
    setMode(null);
    await reload();
    result.ok(`${verb} “${saved.name}” (${saved.sku}).`);
  });
  return {
    section,
    edit(p) {
      result.clear();
      setMode(p);
      section.scrollIntoView({ block: 'start' });
      c.sku.focus();
    },
  };
}

/** A <select> of products (active ones only), keeping the chosen one when it is still there. */
function productPicker(name) {
  const el = select([['', 'Choose a product']], { name });
  el.setProducts = (all) => {
    const keep = el.value;
    el.replaceChildren(h('option', { value: '', text: 'Choose a product' }),
      ...all.filter((p) => p.is_active).map((p) => h('option', { value: p.id, text: `${p.sku} · ${p.name}` })));
    el.value = [...el.options].some((o) => o.value === keep) ? keep : '';
  };
  return el;
}

function movementCard(reload) {
  const product = productPicker('product_id');
  const type = select(MOVEMENTS, { name: 'movement_type' });
  const quantity = input({ name: 'quantity', inputmode: 'numeric' });
  const date = input({ type: 'date', name: 'movement_date', value: todayIso() });
  const notes = input({ name: 'notes' });
  const result = messageArea();
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('Product', product, { required: true }), field('Movement', type),
      field('Quantity', quantity, { required: true, hint: 'An adjustment may be negative.' }), field('Date', date), field('Notes', notes)),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Record movement' })), result);
  onSubmit(form, {
    message: result, busyText: 'Recording…',
    fields: [[/^Invalid movement type/, type], [/quantity|inventory on hand|^Not enough material/, quantity], [/^Product not found|^Archived/, product]],
  }, async () => {
    if (!product.value) throw new FieldError(product, 'Choose a product.');
    const qty = readWhole(quantity, 'Type a whole number.', { signed: true });
    const m = await post('/api/movements', {
      product_id: Number(product.value), movement_type: type.value, quantity: qty ?? 0, movement_date: date.value, notes: notes.value,
    });
    quantity.value = '';
    notes.value = '';
    await reload();
    result.ok(`Recorded ${MOVEMENT_LABEL[m.movement_type].toLowerCase()} of ${m.quantity} × ${m.sku} on ${m.movement_date}.`);
  });
  const section = card({ id: 'record-movement', title: 'Record a movement',
    intro: 'Stock that comes in or goes out outside of orders: purchases, production, damage, counts.' }, form);
  return {
    section,
    setProducts: product.setProducts,
    choose(p) {
      result.clear();
      product.value = String(p.id);
      section.scrollIntoView({ block: 'start' });
      type.focus();
    },
  };
}

const PRICE_ROWS = [
  ['Unit cost', 'unit_cost', 'money'], ['Minutes of work per unit', 'production_minutes'], ['Time cost', 'time_cost', 'money'],
  ['Total cost', 'total_cost', 'money'], ['Target margin', 'target_margin_pct', 'pct'], ['Margin', 'margin_dollars', 'money', 'breakdown'],
  ['Suggested price', 'suggested_price', 'money'], ['Current sale price', 'current_sale_price', 'money'],
  ['Current margin without time', 'current_margin_pct_no_time', 'pct'], ['Current margin with time', 'current_margin_pct_with_time', 'pct'],
  ['Suggested minus current price', 'price_gap', 'money'],
];

function priceCard() {
  const product = productPicker('price_product');
  const minutes = input({ name: 'minutes', inputmode: 'decimal' });
  const rate = moneyInput({ name: 'hourly_rate', value: '20.00' });
  const margin = input({ name: 'margin_pct', inputmode: 'decimal', value: '40' });
  const result = messageArea();
  const out = h('div', { 'aria-live': 'polite' });
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('Product', product, { required: true }),
      field('Minutes of work per unit', minutes, { hint: 'Saved with the product.' }), field('Hourly rate ($)', rate),
      field('Target margin (%)', margin, { hint: 'From 0 to 99.9.' })),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Work out price' })), result, out);
  // Shows the product's stored minutes when it is chosen, unless the owner
  // has typed minutes (or chosen another product) while they were loading.
  let typed = false;
  minutes.addEventListener('input', () => { typed = true; });
  product.addEventListener('change', async () => {
    out.replaceChildren();
    result.clear();
    minutes.value = '';
    typed = false;
    const chosen = product.value;
    if (!chosen) return;
    try {
      const calc = await get(`/api/products/${chosen}/price-calc`);
      if (!typed && product.value === chosen) minutes.value = String(calc.production_minutes ?? 0);
    } catch (err) { result.error(err); }
  });
  const number = (control, message) => {
    const t = control.value.trim();
    if (t === '') return '';
    if (!/^\d+(\.\d+)?$/.test(t)) throw new FieldError(control, message);
    return t;
  };
  onSubmit(form, { message: result, busyText: 'Working…', fields: [[/^minutes/, minutes], [/^hourly_rate/, rate], [/^margin_pct/, margin]] }, async () => {
    if (!product.value) throw new FieldError(product, 'Choose a product.');
    const mins = number(minutes, 'Type a number of minutes, such as 30.');
    const cents = readMoney(rate, { nonNegative: 'The hourly rate cannot be negative.' });
    const pct = number(margin, 'Type a percentage, such as 40.');
    await post(`/api/products/${product.value}/production-minutes`, { minutes: mins });
    const calc = await get(withQuery(`/api/products/${product.value}/price-calc`,
      { hourly_rate: cents === null ? '' : cents / 100, margin_pct: pct }));
    out.replaceChildren(h('h3', { text: `${calc.sku} · ${calc.product_name}` }),
      table(['', ['Amount', 'num']], PRICE_ROWS.map(([label, key, kind, from]) => {
        const v = from ? calc[from][key] : calc[key];
        const shown = v === null || v === undefined ? '—' : kind === 'money' ? dollarsNode(v) : kind === 'pct' ? `${v}%` : String(v);
        return h('tr', {}, h('th', { scope: 'row', text: label }), h('td', { class: 'num' }, shown));
      }), { caption: `At ${money(dollarsToCents(calc.desired_hourly_rate))} an hour and a ${calc.target_margin_pct}% margin` }));
  });
  const section = card({ id: 'price-calculator', title: 'Price calculator',
    intro: 'The price that covers the unit cost and your time at an hourly rate, with the margin you want.' }, form);
  return {
    section,
    setProducts: product.setProducts,
    choose(p) {
      product.value = String(p.id);
      product.dispatchEvent(new Event('change'));
      section.scrollIntoView({ block: 'start' });
      minutes.focus();
    },
  };
}

/** A number typed in `control`; 0 when empty. */
function readAmount(control, message) {
  const t = control.value.trim();
  if (t === '') return 0;
  if (!/^(\d+\.?\d*|\.\d+)$/.test(t)) throw new FieldError(control, message);
  return Number(t);
}

// The bill of materials of one product: the materials one unit uses, each
// with a waste allowance. Saved whole: the lines shown replace the stored ones.
function billCard() {
  const product = productPicker('bom_product');
  const result = messageArea();
  const body = h('tbody');
  const total = h('td', { class: 'num' });
  const addLine = h('button', { type: 'button', class: 'secondary', text: 'Add a material', disabled: true });
  const save = h('button', { type: 'submit', class: 'primary', text: 'Save bill of materials', disabled: true });
  const lines = h('div', { hidden: true },
    h('div', { class: 'table-wrap' }, h('table', { class: 'data' },
      h('caption', { text: 'What one unit uses' }),
      h('thead', {}, h('tr', {}, ['Material', 'Quantity per unit', 'Waste (%)', 'Notes', ['Cost per unit', 'num'], ''].map((c) => {
        const [text, cls] = Array.isArray(c) ? c : [c, null];
        return h('th', { scope: 'col', class: cls, text });
      }))),
      body,
      h('tfoot', {}, h('tr', {}, h('td', { colspan: 4, text: 'Materials cost of one unit' }), total, h('td'))))));
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('Product', product, { required: true })),
    lines, h('div', { class: 'actions' }, addLine, save), result);
  let materials = [];

  const costOf = (m) => (m ? m.cost_per_unit / 100 : 0);
  const refreshTotal = () => {
    let sum = 0;
    for (const tr of body.children) sum += tr.extended();
    total.replaceChildren(moneyNode(Math.round(sum * 100)));
  };

  function lineRow(line = null) {
    const n = body.children.length + 1;
    const options = materials.filter((m) => m.is_active || m.id === line?.material_id);
    const material = select([['', 'Choose a material'], ...options.map((m) =>
      [String(m.id), `${m.sku} · ${m.name}${m.is_active ? '' : ' (archived)'}`])], { 'aria-label': `Material, line ${n}` });
    material.value = line ? String(line.material_id) : '';
    const perUnit = input({ inputmode: 'decimal', value: line ? String(line.quantity_per_unit) : '1', 'aria-label': `Quantity per unit, line ${n}` });
    const waste = input({ inputmode: 'decimal', value: line ? String(line.waste_factor_percent) : '0', 'aria-label': `Waste (%), line ${n}` });
    const notes = input({ value: line?.notes || '', 'aria-label': `Notes, line ${n}` });
    const cost = h('td', { class: 'num' });
    const unitLabel = h('span', { class: 'muted' });
    const remove = h('button', { type: 'button', class: 'secondary small', text: 'Remove', 'aria-label': `Remove line ${n}` });
    const tr = h('tr', {},
      h('td', {}, material, errorSlot(material)), h('td', {}, perUnit, unitLabel, errorSlot(perUnit)),
      h('td', {}, waste, errorSlot(waste)), h('td', {}, notes), cost, h('td', {}, remove));
    const chosen = () => materials.find((m) => String(m.id) === material.value);
    tr.extended = () => {
      const q = Number(perUnit.value) || 0;
      const w = Number(waste.value) || 0;
      return q * costOf(chosen()) * (1 + w / 100);
    };
    tr.read = () => ({
      material_id: material.value ? Number(material.value) : 0,
      quantity_per_unit: readAmount(perUnit, 'Type a quantity such as 1.5.'),
      waste_factor_percent: readAmount(waste, 'Type a percentage such as 10.'),
      notes: notes.value,
    });
    const redraw = () => {
      cost.replaceChildren(moneyNode(Math.round(tr.extended() * 100)));
      unitLabel.textContent = chosen() ? ` ${chosen().unit_of_measure}` : '';
      refreshTotal();
    };
    for (const c of [material, perUnit, waste]) c.addEventListener('input', redraw);
    material.addEventListener('change', redraw);
    remove.addEventListener('click', () => { tr.remove(); refreshTotal(); });
    tr.redraw = redraw;
    return tr;
  }

  const show = (bill) => {
    body.replaceChildren();
    for (const line of bill.components) {
      const tr = lineRow(line);
      body.append(tr);
      tr.redraw();
    }
    refreshTotal();
    lines.hidden = false;
    addLine.disabled = false;
    save.disabled = false;
  };

  product.addEventListener('change', async () => {
    result.clear();
    lines.hidden = true;
    addLine.disabled = true;
    save.disabled = true;
    const chosen = product.value;
    if (!chosen) return;
    try {
      const [all, bill] = await Promise.all([get(withQuery('/api/materials', { active_only: '0', limit: 500 })),
        get(`/api/products/${chosen}/bom`)]);
      if (product.value !== chosen) return;
      materials = all.materials;
      show(bill);
      if (!materials.some((m) => m.is_active)) result.ok('No active materials yet: add them on the Materials screen first.');
    } catch (err) { result.error(err); }
  });
  addLine.addEventListener('click', () => {
    const tr = lineRow();
    body.append(tr);
    tr.redraw();
    tr.querySelector('select').focus();
  });

  onSubmit(form, { message: result, busyText: 'Saving…' }, async () => {
    if (!product.value) throw new FieldError(product, 'Choose a product.');
    const rows = [...body.children];
    const components = rows.map((tr) => tr.read());
    rows.forEach((tr, i) => {
      if (!components[i].material_id && components[i].quantity_per_unit) {
        throw new FieldError(tr.querySelector('select'), 'Choose a material, or remove the line.');
      }
    });
    const saved = await post(`/api/products/${product.value}/bom`, { components });
    show(saved);
    const n = saved.components.length;
    const perUnit = saved.components.reduce((s, l) => s + l.extended_cost, 0);
    result.ok(n ? `Saved: ${n} ${n === 1 ? 'material' : 'materials'}, ${money(Math.round(perUnit * 100))} for one unit.`
      : 'Saved: this product uses no materials.');
  });
  const section = card({ id: 'bill-of-materials', title: 'Bill of materials',
    intro: 'The materials one unit uses. Recording production of the product takes them from stock and moves their cost into finished goods.' }, form);
  return {
    section,
    setProducts: product.setProducts,
    choose(p) {
      product.value = String(p.id);
      product.dispatchEvent(new Event('change'));
      section.scrollIntoView({ block: 'start' });
      product.focus();
    },
  };
}

const FULFILLMENT_FLAGS = [['track_local_inventory', 'Count its stock here'], ['requires_shipping', 'Needs shipping'],
  ['requires_production', 'Made to order'], ['is_digital', 'Delivered digitally'],
  ['auto_mark_fulfilled', 'Its jobs count as fulfilled at once'], ['is_active', 'These settings are in use']];
const FULFILLMENT_COSTS = [['production_cost', 'Production cost ($)'], ['packaging_cost', 'Packaging ($)'],
  ['shipping_cost', 'Shipping ($)'], ['handling_fee', 'Partner’s handling fee ($)']];

// How one product reaches its buyers: the way it is fulfilled, the partner
// and the partner's references, the expected costs of one unit and what the
// way implies (stock counted here, shipping, production). Kept by the
// fulfillment service, apart from the product's own record.
function fulfillmentCard() {
  const product = productPicker('fulfillment_product');
  const c = {
    fulfillment_mode: select([], { name: 'fulfillment_mode' }), profile_id: select([], { name: 'profile_id' }),
    external_sku: input({ name: 'external_sku', autocomplete: 'off' }), vendor_product_id: input({ name: 'vendor_product_id', autocomplete: 'off' }),
    lead_time_days: input({ name: 'lead_time_days', inputmode: 'numeric' }), notes: input({ name: 'notes' }),
  };
  const costs = Object.fromEntries(FULFILLMENT_COSTS.map(([key]) => [key, moneyInput({ name: key })]));
  const flags = Object.fromEntries(FULFILLMENT_FLAGS.map(([key]) => [key, h('input', { type: 'checkbox', name: key, id: `fulfillment-${key}` })]));
  const total = h('p', { class: 'muted', 'aria-live': 'polite' });
  const result = messageArea();
  const save = h('button', { type: 'submit', class: 'primary', text: 'Save fulfillment', disabled: true });
  const details = h('div', { hidden: true },
    h('div', { class: 'grid' }, field('How it is fulfilled', c.fulfillment_mode, { hint: 'Choosing another way sets the boxes below to its usual answers.' }),
      field('Partner', c.profile_id, { hint: 'Partners are kept on the Fulfillment screen.' }),
      field('Partner’s SKU', c.external_sku), field('Partner’s product id', c.vendor_product_id),
      FULFILLMENT_COSTS.map(([key, text]) => field(text, costs[key])),
      field('Lead time (days)', c.lead_time_days, { hint: 'Empty: not known.' }), field('Notes', c.notes)),
    h('fieldset', { class: 'features' }, h('legend', { text: 'This product' }), FULFILLMENT_FLAGS.map(([key, text]) => checkLabel(flags[key], text))),
    total);
  const form = h('form', { novalidate: true }, h('div', { class: 'grid' }, field('Product', product, { required: true })),
    details, h('div', { class: 'actions' }, save), result);
  let modes = [];

  // A new configuration starts from the usual answers of its way.
  const applyDefaults = (mode) => {
    const m = modes.find((x) => x.mode === mode);
    if (!m) return;
    for (const key of ['track_local_inventory', 'requires_shipping', 'requires_production', 'is_digital']) flags[key].checked = m[key];
    flags.auto_mark_fulfilled.checked = mode === 'digital' || mode === 'service';
  };
  c.fulfillment_mode.addEventListener('change', () => applyDefaults(c.fulfillment_mode.value));

  const show = (config, profiles) => {
    const keep = config?.profile_id ?? null;
    c.profile_id.replaceChildren(...[['', 'No partner'], ...profiles.filter((p) => p.is_active || p.id === keep)
      .map((p) => [String(p.id), p.is_active ? p.name : `${p.name} (archived)`])].map(([value, text]) => h('option', { value, text })));
    c.fulfillment_mode.value = config?.fulfillment_mode ?? 'self_fulfilled';
    c.profile_id.value = keep ? String(keep) : '';
    for (const key of ['external_sku', 'vendor_product_id', 'notes']) c[key].value = config?.[key] ?? '';
    c.lead_time_days.value = config?.lead_time_days ?? '';
    for (const [key] of FULFILLMENT_COSTS) {
      costs[key].value = config ? money(config[`${key}_cents`]).replace(/[$,]/g, '') : '';
    }
    if (config) {
      for (const [key] of FULFILLMENT_FLAGS) flags[key].checked = config[key];
    } else {
      applyDefaults('self_fulfilled');
      flags.is_active.checked = true;
    }
    total.textContent = config ? `Expected cost of one unit: ${money(config.total_expected_cost_cents)}.` : 'Not saved yet: the usual answers are shown.';
    details.hidden = false;
    save.disabled = false;
  };

  product.addEventListener('change', async () => {
    result.clear();
    details.hidden = true;
    save.disabled = true;
    const chosen = product.value;
    if (!chosen) return;
    try {
      const [all, profiles, config] = await Promise.all([
        modes.length ? { modes } : get('/api/fulfillment/modes'),
        get(withQuery('/api/fulfillment/profiles', { active_only: '0' })),
        get(`/api/fulfillment/product/${chosen}`).catch((err) => { if (err.status === 404) return null; throw err; })]);
      if (product.value !== chosen) return;
      if (!modes.length) {
        modes = all.modes;
        c.fulfillment_mode.replaceChildren(...modes.map((m) => h('option', { value: m.mode, text: m.label })));
      }
      show(config, profiles.profiles);
    } catch (err) { result.error(err); }
  });

  onSubmit(form, {
    message: result, busyText: 'Saving…',
    fields: [[/^fulfillment_mode /, c.fulfillment_mode], [/^Fulfillment profile/, c.profile_id], [/^lead_time_days /, c.lead_time_days],
      ...FULFILLMENT_COSTS.map(([key]) => [new RegExp(`^${key} `), costs[key]])],
  }, async () => {
    if (!product.value) throw new FieldError(product, 'Choose a product.');
    const body = {
      fulfillment_mode: c.fulfillment_mode.value, profile_id: c.profile_id.value ? Number(c.profile_id.value) : 0,
      external_sku: c.external_sku.value, vendor_product_id: c.vendor_product_id.value,
      lead_time_days: c.lead_time_days.value.trim(), notes: c.notes.value,
    };
    // Amounts the page cannot read stop here; a negative one is for the service to refuse.
    for (const [key] of FULFILLMENT_COSTS) body[`${key}_cents`] = readMoney(costs[key]) ?? 0;
    for (const [key] of FULFILLMENT_FLAGS) body[key] = flags[key].checked;
    const saved = await post(`/api/fulfillment/product/${product.value}`, body);
    total.textContent = `Expected cost of one unit: ${money(saved.total_expected_cost_cents)}.`;
    result.ok(`Saved: ${saved.fulfillment_label}, ${money(saved.total_expected_cost_cents)} expected cost per unit.`);
  });
  const section = card({ id: 'product-fulfillment', title: 'Fulfillment',
    intro: 'How one product reaches its buyers: made here, printed on demand, shipped by a partner, downloaded, or picked up.' }, form);
  return {
    section,
    setProducts: product.setProducts,
    choose(p) {
      product.value = String(p.id);
      product.dispatchEvent(new Event('change'));
      section.scrollIntoView({ block: 'start' });
      product.focus();
    },
  };
}
