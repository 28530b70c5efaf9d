// Fulfillment: how products reach their buyers and the work still open. The
// figures at a glance; the open jobs grouped by status, or the jobs of one
// status a page at a time; moving a job to another status (the first move
// to "fulfilled" stamps its date); adding and editing jobs; the partners who
// print, store or ship for the owner. Nothing here touches the books or the
// stock. How each product is fulfilled is set on the Products screen.
import { get, post, withQuery } from '../lib/api.js';
import { dateTime } from '../lib/format.js';
import { attempt, onAction, onSubmit } from '../lib/forms.js';
import { liveRegion, pager } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, screenHeader, card, checkLabel } from '../lib/ui.js';

const STATUSES = [['not_started', 'Not started'], ['queued', 'Queued'], ['in_production', 'In production'], ['ready', 'Ready'],
  ['fulfilled', 'Fulfilled'], ['cancelled', 'Cancelled'], ['exception', 'Problem']];
const STATUS_BADGE = { not_started: '', queued: 'info', in_production: 'info', ready: 'warn', fulfilled: 'ok', cancelled: '', exception: 'bad' };
const OPEN = STATUSES.map(([k]) => k).filter((k) => k !== 'fulfilled' && k !== 'cancelled');
const PROFILE_TYPES = [['in_house', 'In house'], ['print_on_demand', 'Print on demand'], ['warehouse', 'Warehouse'],
  ['marketplace', 'Marketplace'], ['digital_platform', 'Digital platform'], ['venue_event', 'Venue or event'], ['other', 'Other']];
const PAGE = 50;

const label = (list, key) => list.find(([k]) => k === key)?.[1] || key;
const statusBadge = (s) => h('span', { class: `badge ${STATUS_BADGE[s] || ''}`.trim(), text: label(STATUSES, s) });

export async function render(root, ctx, { query }) {
  const msg = messageArea();
  const chosen = query.get('status') || '';
  const offset = Math.max(0, Number(query.get('offset')) || 0);

  // Names for the ids a job carries, and the choices of the forms.
  const names = { products: [], profiles: [], modes: [], configs: new Map() };
  const loadNames = async () => {
    const [products, profiles, modes, configs] = await Promise.all([get('/api/products'),
      get(withQuery('/api/fulfillment/profiles', { active_only: '0' })), get('/api/fulfillment/modes'),
      get(withQuery('/api/fulfillment/products', { active_only: '0' }))]);
    Object.assign(names, { products, profiles: profiles.profiles, modes: modes.modes,
      configs: new Map(configs.products.map((c) => [c.product_id, c])) });
    jobForm.setChoices(names);
  };
  const productName = (id) => {
    const p = names.products.find((x) => x.id === id);
    return p ? `${p.sku} · ${p.name}` : `Product ${id}`;
  };
  const profileName = (id) => names.profiles.find((x) => x.id === id)?.name || `Partner ${id}`;

  const summary = liveRegion(msg, () => get('/api/fulfillment/summary'), (s) => {
    const tile = (text, value) => h('div', { class: 'tile' }, h('div', { class: 'label', text }), h('div', { class: 'value', text: String(value) }));
    const configured = Object.values(s.modes).reduce((a, b) => a + b, 0);
    const byStatus = OPEN.filter((k) => s.statuses[k]).map((k) => `${label(STATUSES, k)} ${s.statuses[k]}`).join(' · ');
    const byMode = s.available_modes.filter((m) => s.modes[m.mode]).map((m) => `${m.label} ${s.modes[m.mode]}`).join(' · ');
    return [
      h('div', { class: 'summary-tiles' }, tile('Open jobs', s.open_count), tile('Fulfilled', s.statuses.fulfilled ?? 0),
        tile('Cancelled', s.statuses.cancelled ?? 0), tile('Products set up', configured)),
      h('dl', { class: 'summary' }, h('dt', { text: 'Open work by status' }), h('dd', { text: byStatus || 'None' }),
        h('dt', { text: 'Products by way of fulfillment' }), h('dd', { text: byMode || 'None set up yet' })),
    ];
  });

  // The status filter: open work (grouped), one status, or every job.
  const filter = select([['', 'Open work, by status'], ...STATUSES, ['all', 'All jobs']], { name: 'status', value: chosen });
  filter.addEventListener('change', () => ctx.navigate('fulfillment', [], { status: filter.value }));

  const records = liveRegion(msg, async () => {
    if (chosen) {
      return get(withQuery('/api/fulfillment/records', { status: chosen === 'all' ? '' : chosen, limit: PAGE, offset }));
    }
    const pages = await Promise.all(OPEN.map((s) => get(withQuery('/api/fulfillment/records', { status: s, limit: 100 }))));
    return { groups: OPEN.map((s, i) => [s, pages[i]]) };
  }, (res) => {
    if (res.groups) {
      const shown = res.groups.filter(([, page]) => page.total);
      if (!shown.length) return h('p', { class: 'empty', text: 'No open work. Add a job below, or choose a status to see finished jobs.' });
      return shown.flatMap(([s, page]) => [
        h('h3', { text: `${label(STATUSES, s)} (${page.total})` }),
        jobTable(page.records),
        page.total > page.records.length
          ? h('p', { class: 'hint' }, `${page.records.length} of ${page.total} shown. `,
            h('a', { href: `#/fulfillment?status=${s}`, text: `See every ${label(STATUSES, s).toLowerCase()} job` })) : null,
      ]);
    }
    if (!res.records.length) return h('p', { class: 'empty', text: 'No jobs with this status.' });
    return [jobTable(res.records), res.total > res.records.length || res.offset > 0 ? pager({
      offset: res.offset, size: PAGE, count: res.records.length, total: res.total, noun: 'Jobs', previous: 'Newer', next: 'Older',
      go: (o) => ctx.navigate('fulfillment', [], { status: chosen, offset: o }) }) : null];
  });

  function jobTable(rows) {
    return table(['Job', 'Product', 'Fulfilled by', ['Quantity', 'num'], 'Status', 'Move to', 'Actions'], rows.map(jobRow), { stack: true });
  }

  function jobRow(r) {
    const name = `job ${r.id}`;
    const next = select(STATUSES, { value: r.status, 'aria-label': `New status for ${name}` });
    const move = onAction(h('button', { type: 'button', class: 'secondary small', text: 'Move', 'aria-label': `Move ${name}` }),
      { message: msg }, async () => {
        if (next.value === r.status) return;
        const saved = await post(`/api/fulfillment/records/${r.id}`, { status: next.value });
        await reloadWork();
        msg.ok(`Job ${saved.id} is now ${label(STATUSES, saved.status).toLowerCase()}.`
          + (saved.status === 'fulfilled' && saved.fulfilled_at ? ` Fulfilled on ${dateTime(saved.fulfilled_at)}.` : ''));
      });
    const edit = onAction(h('button', { type: 'button', class: 'secondary small', text: 'Edit', 'aria-label': `Edit ${name}` }),
      { message: msg }, () => jobForm.edit(r));
    const refs = [r.external_order_id && `Partner order ${r.external_order_id}`,
      r.tracking_number && [r.carrier, r.tracking_number].filter(Boolean).join(' '), r.pickup_location, r.digital_delivery_ref]
      .filter(Boolean).join(' · ');
    return h('tr', { dataset: { id: r.id } },
      h('td', {}, h('strong', { text: `#${r.id}` }), h('div', { class: 'muted', text: `Added ${dateTime(r.created_at)}` }),
        r.order_id ? h('div', {}, h('a', { href: `#/orders/${r.order_id}`, text: `Order ${r.order_id}` })) : null),
      h('td', {}, r.product_id ? productName(r.product_id) : h('span', { class: 'muted', text: 'No product' }),
        r.notes ? h('div', { class: 'muted', text: r.notes }) : null),
      h('td', {}, r.fulfillment_label, r.profile_id ? h('div', { class: 'muted', text: profileName(r.profile_id) }) : null,
        refs ? h('div', { class: 'muted', text: refs }) : null),
      h('td', { class: 'num', text: String(r.quantity) }),
      h('td', {}, statusBadge(r.status), r.fulfilled_at ? h('div', { class: 'muted', text: `Fulfilled ${dateTime(r.fulfilled_at)}` }) : null),
      h('td', {}, h('div', { class: 'actions tight' }, next, move)),
      h('td', {}, h('div', { class: 'actions tight' }, edit)));
  }

  const reloadWork = async () => { await summary.reload(); await records.reload(); };

  const showArchived = h('input', { type: 'checkbox', id: 'fulfillment-archived' });
  const profiles = liveRegion(msg, () => get(withQuery('/api/fulfillment/profiles', { active_only: showArchived.checked ? '0' : '1' })),
    ({ profiles: list }) => {
      if (!list.length) return h('p', { class: 'empty', text: showArchived.checked ? 'No partners yet. Add one below.' : 'No active partners. Add one below.' });
      return table(['Partner', 'Type', 'Contact', 'Actions'], list.map(profileRow), { stack: true });
    });
  showArchived.addEventListener('change', () => profiles.reload());

  function profileRow(p) {
    const act = (text, work, confirm = null) => onAction(
      h('button', { type: 'button', class: 'secondary small', text, 'aria-label': `${text}: ${p.name}` }), { message: msg, confirm }, work);
    const setActive = async (active) => {
      const saved = active ? await post(`/api/fulfillment/profiles/${p.id}`, { is_active: true })
        : await post(`/api/fulfillment/profiles/${p.id}/archive`, {});
      await loadNames();
      await profiles.reload();
      msg.ok(active ? `“${saved.name}” is active again.` : `“${saved.name}” is archived.`);
    };
    const actions = [act('Edit', () => profileForm.edit(p)), p.is_active
      ? act('Archive', () => setActive(false), { title: 'Archive this partner?',
        message: `“${p.name}” leaves the list of partners to choose from. Products and jobs that name it keep it.`, confirmLabel: 'Archive' })
      : act('Restore', () => setActive(true))];
    const contact = [p.contact_name, p.email, p.phone].filter(Boolean).join(' · ');
    return h('tr', { dataset: { id: p.id } },
      h('td', {}, h('strong', { text: p.name }), p.is_active ? null : [' ', h('span', { class: 'badge', text: 'Archived' })],
        p.vendor_name ? h('div', { class: 'muted', text: p.vendor_name }) : null),
      h('td', { text: label(PROFILE_TYPES, p.profile_type) }),
      h('td', {}, contact, p.website ? h('div', { class: 'muted', text: p.website }) : null),
      h('td', {}, h('div', { class: 'actions tight' }, actions)));
  }

  const jobForm = jobCard(reloadWork);
  const profileForm = profileCard(async () => { await loadNames(); await profiles.reload(); });
  root.append(
    screenHeader({ title: 'Fulfillment', intro: 'How your products reach buyers and the jobs still to do. Nothing here changes your books or your stock.' }),
    msg,
    card({ id: 'fulfillment-summary', title: 'At a glance' }, summary),
    card({ id: 'fulfillment-jobs', title: 'Jobs' },
      h('form', { class: 'toolbar', 'aria-label': 'Filter jobs', onsubmit: (e) => e.preventDefault() }, field('Show', filter)), records),
    jobForm.section,
    card({ id: 'fulfillment-partners', title: 'Partners',
      intro: 'Print shops, warehouses, marketplaces and venues that fulfill for you. Partners are archived, never deleted.' },
    h('form', { class: 'toolbar', 'aria-label': 'Filter partners', onsubmit: (e) => e.preventDefault() },
      checkLabel(showArchived, 'Show archived partners')), profiles),
    profileForm.section);
  // Without the names the screen still works, showing ids.
  await attempt(msg, loadNames);
  await summary.reload();
  await records.reload();
  await profiles.reload();
}

/** Options of a <select> of profiles: none, the active ones, and `keep` even when archived. */
function profileOptions(profiles, keep = null) {
  return [['', 'No partner'], ...profiles.filter((p) => p.is_active || p.id === keep)
    .map((p) => [String(p.id), p.is_active ? p.name : `${p.name} (archived)`])];
}

function fillSelect(el, options) {
  const keep = el.value;
  el.replaceChildren(...options.map(([value, text]) => h('option', { value, text })));
  el.value = [...el.options].some((o) => o.value === keep) ? keep : options[0]?.[0] ?? '';
}

function jobCard(reload) {
  const c = {
    product_id: select([['', 'No product']], { name: 'product_id' }), fulfillment_mode: select([], { name: 'fulfillment_mode' }),
    profile_id: select([['', 'No partner']], { name: 'profile_id' }), status: select(STATUSES, { name: 'status' }),
    quantity: input({ name: 'quantity', inputmode: 'numeric', value: '1' }), external_order_id: input({ name: 'external_order_id' }),
    tracking_number: input({ name: 'tracking_number', autocomplete: 'off' }), carrier: input({ name: 'carrier' }),
    pickup_location: input({ name: 'pickup_location' }), digital_delivery_ref: input({ name: 'digital_delivery_ref' }),
    notes: h('textarea', { name: 'notes', rows: 2 }),
  };
  const clearDate = h('input', { type: 'checkbox', id: 'job-clear-date' });
  const clearLabel = checkLabel(clearDate, 'Clear the fulfilled date');
  const heading = h('h2', { id: 'job-form-title', text: 'Add a job' });
  const submit = h('button', { type: 'submit', class: 'primary', text: 'Add job' });
  const cancel = h('button', { type: 'button', class: 'secondary', text: 'Cancel editing', hidden: true });
  const result = messageArea();
  let editing = null;
  let choices = { products: [], profiles: [], modes: [], configs: new Map() };
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('Product', c.product_id), field('How it is fulfilled', c.fulfillment_mode),
      field('Partner', c.profile_id), field('Status', c.status), field('Quantity', c.quantity, { hint: 'Empty or 0 counts as 1.' }),
      field('Partner’s order number', c.external_order_id), field('Tracking number', c.tracking_number), field('Carrier', c.carrier),
      field('Pickup location', c.pickup_location), field('Delivery reference', c.digital_delivery_ref, { hint: 'A download link or licence key.' }),
      field('Notes', c.notes, { wide: true })),
    clearLabel, h('div', { class: 'actions' }, submit, cancel), result);
  const section = h('section', { class: 'card', 'aria-labelledby': heading.id }, heading,
    h('p', { class: 'muted', text: 'One piece of work to follow: an order line, a preorder, a job done by hand.' }), form);

  const refill = () => {
    fillSelect(c.product_id, [['', 'No product'], ...choices.products.filter((p) => p.is_active || p.id === editing?.product_id)
      .map((p) => [String(p.id), `${p.sku} · ${p.name}`])]);
    fillSelect(c.fulfillment_mode, choices.modes.map((m) => [m.mode, m.label]));
    fillSelect(c.profile_id, profileOptions(choices.profiles, editing?.profile_id));
  };
  // A new job for a product starts with the way that product is fulfilled.
  c.product_id.addEventListener('change', () => {
    const config = choices.configs.get(Number(c.product_id.value));
    if (editing || !config) return;
    c.fulfillment_mode.value = config.fulfillment_mode;
    c.profile_id.value = config.profile_id ? String(config.profile_id) : '';
  });
  const setMode = (r) => {
    editing = r;
    heading.textContent = r ? `Edit job ${r.id}` : 'Add a job';
    submit.textContent = r ? 'Save changes' : 'Add job';
    cancel.hidden = !r;
    refill();
    for (const [key, control] of Object.entries(c)) control.value = r?.[key] === null || r?.[key] === undefined ? '' : String(r[key]);
    if (!r) { c.status.value = 'not_started'; c.quantity.value = '1'; c.fulfillment_mode.value = 'self_fulfilled'; }
    clearDate.checked = false;
    clearLabel.hidden = !r?.fulfilled_at;
  };
  cancel.addEventListener('click', () => { result.clear(); setMode(null); });

  onSubmit(form, {
    message: result, busyText: 'Saving…',
    fields: [[/^quantity /, c.quantity], [/^Fulfillment profile/, c.profile_id], [/^fulfillment_mode /, c.fulfillment_mode], [/^status /, c.status]],
  }, async () => {
    // Every field is sent, so that emptying one when editing clears it.
    const body = Object.fromEntries(Object.entries(c).map(([key, control]) => [key, control.value]));
    body.product_id = c.product_id.value ? Number(c.product_id.value) : null;
    body.profile_id = c.profile_id.value ? Number(c.profile_id.value) : null;
    if (editing) body.clear_fulfilled_at = clearDate.checked;
    const saved = await post(editing ? `/api/fulfillment/records/${editing.id}` : '/api/fulfillment/records', body);
    const verb = editing ? 'Saved' : 'Added';
    setMode(null);
    await reload();
    result.ok(`${verb} job ${saved.id}.`);
  });
  setMode(null);
  return {
    section,
    setChoices(all) {
      choices = all;
      const keep = Object.fromEntries(['product_id', 'fulfillment_mode', 'profile_id'].map((k) => [k, c[k].value]));
      refill();
      for (const [k, v] of Object.entries(keep)) if ([...c[k].options].some((o) => o.value === v)) c[k].value = v;
    },
    edit(r) {
      result.clear();
      setMode(r);
      section.scrollIntoView({ block: 'start' });
      c.status.focus();
    },
  };
}

const PROFILE_FIELDS = [['name', 'Partner name'], ['vendor_name', 'Company'], ['contact_name', 'Contact person'], ['email', 'E-mail'],
  ['phone', 'Phone'], ['website', 'Website']];

function profileCard(reload) {
  const c = Object.fromEntries(PROFILE_FIELDS.map(([key]) => [key, input({ name: key, autocomplete: 'off' })]));
  c.email.type = 'email';
  c.phone.type = 'tel';
  c.profile_type = select(PROFILE_TYPES, { name: 'profile_type', value: 'other' });
  c.notes = h('textarea', { name: 'notes', rows: 2 });
  const heading = h('h2', { id: 'partner-form-title', text: 'Add a partner' });
  const submit = h('button', { type: 'submit', class: 'primary', text: 'Add partner' });
  const cancel = h('button', { type: 'button', class: 'secondary', text: 'Cancel editing', hidden: true });
  const result = messageArea();
  let editing = null;
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('Partner name', c.name, { required: true }), field('Type', c.profile_type),
      PROFILE_FIELDS.slice(1).map(([key, text]) => field(text, c[key])), field('Notes', c.notes, { wide: true })),
    h('div', { class: 'actions' }, submit, cancel), result);
  const section = h('section', { class: 'card', 'aria-labelledby': heading.id }, heading, form);

  const setMode = (p) => {
    editing = p;
    heading.textContent = p ? `Edit ${p.name}` : 'Add a partner';
    submit.textContent = p ? 'Save changes' : 'Add partner';
    cancel.hidden = !p;
    for (const [key, control] of Object.entries(c)) control.value = p?.[key] || '';
    if (!p) c.profile_type.value = 'other';
  };
  cancel.addEventListener('click', () => { result.clear(); setMode(null); });

  onSubmit(form, { message: result, busyText: 'Saving…', fields: [[/^Fulfillment profile name/, c.name], [/^profile_type /, c.profile_type]] },
    async () => {
      // Every field is sent, so that emptying one when editing clears it.
      const body = Object.fromEntries(Object.entries(c).map(([key, control]) => [key, control.value]));
      const saved = await post(editing ? `/api/fulfillment/profiles/${editing.id}` : '/api/fulfillment/profiles', body);
      const verb = editing ? 'Saved' : 'Added';
      setMode(null);
      await reload();
      result.ok(`${verb} “${saved.name}”.`);
    });
  setMode(null);
  return {
    section,
    edit(p) {
      result.clear();
      setMode(p);
      section.scrollIntoView({ block: 'start' });
      c.name.focus();
    },
  };
}
