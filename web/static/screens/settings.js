// Settings: business profile, tax rates, module switches, integrations, the
// data folder and the update notice.
import { get, post } from '../lib/api.js';
import { attempt, onAction, onSubmit } from '../lib/forms.js';
import { h, input, field, select, messageArea, screenHeader, card, checkLabel } from '../lib/ui.js';
import { stateOptions, rateHint } from '../lib/states.js';

const PROFILE_FIELDS = [
  ['business_name', 'Business name'], ['owner_name', 'Your name'], ['legal_name', 'Legal name'],
  ['dba_name', 'Doing business as'], ['business_email', 'Email', 'email'], ['business_phone', 'Phone', 'tel'],
  ['website', 'Website', 'url'], ['address_line1', 'Address'], ['address_line2', 'Address line 2'],
  ['city', 'City'], ['zip', 'ZIP code'], ['ein', 'EIN'],
];

// Each switch, with the screen whose part it turns on when it shows no
// screen of its own (the bills of materials are a card of the products
// screen, shipping a part of the orders screen).
const MODULES = [
  ['enable_inventory', 'Inventory of products'],
  ['enable_materials', 'Materials and supplies'],
  ['enable_bom', 'Materials used per product', 'products'],
  ['enable_shipments', 'Shipments', 'orders'],
  ['enable_campaigns', 'Crowdfunding campaigns'],
  ['enable_receipts', 'Receipts'],
  ['enable_deadlines', 'Tax and filing deadlines'],
  ['enable_subscription_tracking', 'Subscriptions you pay for'],
];

/**
 * The switches of the parts this copy has: a switch shows when a screen the
 * service announces answers to it, or when the screen it works inside is
 * announced. A switch for a part that is not built would change nothing.
 */
function switchesOffered() {
  const screens = window.PELLIX_SCREENS || [];
  return MODULES.filter(([key, , within]) => screens.some((s) => s.setting === key || (within && s.id === within)));
}

const RATES = [['sales_tax_rate', 'Sales tax rate'], ['state_tax_rate', 'State tax rate'], ['local_tax_rate', 'Local tax rate']];

const WORDS = { id: 'ID', api: 'API', url: 'URL', ein: 'EIN' };
const humanize = (key) => key.split('_').map((w, i) => WORDS[w] || (i === 0 ? w[0].toUpperCase() + w.slice(1) : w)).join(' ');

export async function render(root, ctx) {
  const msg = messageArea();
  root.append(screenHeader({ title: 'Settings' }), msg);
  const payload = await attempt(msg, get('/api/settings'));
  if (!payload) return;
  const s = payload.settings;
  const updateSlot = h('div');
  root.append(updateSlot, profileCard(s, ctx), taxCard(s, ctx), modulesCard(payload.modules, ctx),
    integrationsCard(payload), dataLocationCard());
  checkForUpdate(updateSlot);
}

/** Saves `changes` and passes the stored values on to the shell. */
async function save(changes, ctx) {
  await post('/api/settings', changes);
  const fresh = await get('/api/settings');
  ctx.updateSettings(fresh.settings);
  return fresh.settings;
}

function profileCard(s, ctx) {
  const controls = {};
  const profile = select([['business', 'Product seller'], ['contractor', 'Trade contractor'], ['landlord', 'Landlord']],
    { name: 'user_profile', value: (s.user_profile === 'personal' ? 'contractor' : s.user_profile) || 'business' });
  const state = select(stateOptions(), { name: 'business_state', value: s.business_state || '' });
  const fields = PROFILE_FIELDS.map(([key, label, type]) => {
    controls[key] = input({ name: key, type: type || 'text', value: s[key] || '' });
    return field(label, controls[key]);
  });
  const result = messageArea();
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' },
      field('Kind of work', profile, { hint: 'Changing it adds the accounts that kind of work needs; nothing is deleted.' }),
      ...fields, field('State', state)),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save profile' })), result);
  // The service's refusals of a field, shown under it.
  const refusals = [[/^Business name /, controls.business_name]];
  onSubmit(form, { message: result, busyText: 'Saving…', fields: refusals }, async () => {
    const changes = { user_profile: profile.value, business_state: state.value };
    for (const [key] of PROFILE_FIELDS) changes[key] = controls[key].value.trim();
    await save(changes, ctx);
    result.ok('Profile saved.');
  });
  return card({ id: 'profile-title', title: 'Business profile' }, form);
}

function taxCard(s, ctx) {
  const controls = {};
  const fields = RATES.map(([key, label]) => {
    const ctl = input({ name: key, inputmode: 'decimal', value: s[key] || '' });
    controls[key] = ctl;
    const hint = h('span', { 'aria-live': 'polite' });
    ctl.addEventListener('input', () => { hint.textContent = rateHint(ctl.value, label); });
    return field(`${label} (%)`, ctl, { hint });
  });
  const home = select(stateOptions('Same as the business state'), { name: 'tax_home_state', value: s.tax_home_state || '' });
  const result = messageArea();
  const form = h('form', { novalidate: true }, h('div', { class: 'grid' }, ...fields, field('Tax home state', home)),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save tax settings' })), result);
  const refusals = RATES.map(([key, label]) => [new RegExp(`^${label} `), controls[key]]);
  onSubmit(form, { message: result, busyText: 'Saving…', fields: refusals }, async () => {
    const changes = { tax_home_state: home.value };
    for (const [key] of RATES) changes[key] = controls[key].value.trim();
    const stored = await save(changes, ctx);
    for (const [key] of RATES) controls[key].value = stored[key] || '';
    result.ok(`Saved: sales tax ${stored.sales_tax_rate}%, state tax ${stored.state_tax_rate}%, local tax ${stored.local_tax_rate}%.`);
  });
  return card({ id: 'tax-title', title: 'Tax rates', intro: 'Percentages from 0 to 20, for example 6.25.' }, form);
}

function modulesCard(modules, ctx) {
  const offered = switchesOffered();
  const boxes = offered.map(([key, label]) => {
    const box = h('input', { type: 'checkbox', name: key, id: `m-${key}`, checked: modules[key] === '1' });
    return h('label', { for: box.id }, box, label);
  });
  const result = messageArea();
  const form = h('form', {}, h('fieldset', { class: 'features' }, h('legend', { text: 'Parts of Pellix you use' }), ...boxes),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save switches' })), result);
  onSubmit(form, { message: result, busyText: 'Saving…' }, async () => {
    const changes = {};
    for (const [key] of offered) changes[key] = form.elements[key].checked ? '1' : '0';
    await save(changes, ctx);
    result.ok('Switches saved. The menu now shows the parts you use.');
  });
  return card({ id: 'modules-title', title: 'Module switches' }, form);
}

const STATUS_BADGE = { configured: 'ok', enabled: 'ok', error: 'bad', needs_attention: 'warn', disabled: '', not_configured: '' };

function integrationsCard(payload) {
  const byProvider = Object.fromEntries((payload.integrations || []).map((i) => [i.provider, i]));
  const defs = (payload.provider_definitions || []).filter((d) => d.connect_state === 'available' || d.connect_state === 'manual');
  const list = h('div');
  const draw = () => list.replaceChildren(...defs.map((d) => integrationForm(d, byProvider, draw)));
  draw();
  return card({ id: 'integrations-title', title: 'Connected services',
    intro: 'Keys and passwords are stored encrypted on this computer and are never shown again: a key shows only as set or not set.' }, list);
}

function integrationForm(def, byProvider, redraw) {
  const stored = byProvider[def.provider];
  const secrets = (stored && stored.secrets) || {};
  const publicConfig = (stored && stored.public_config) || {};
  const result = messageArea();
  const secretInputs = def.secret_fields.map((key) => {
    const isSet = !!(secrets[key] && secrets[key].configured);
    const ctl = input({ type: 'password', name: key, autocomplete: 'off', placeholder: isSet ? 'Set — type to replace' : 'Not set' });
    const label = h('span', {}, humanize(key), ' ', h('span', { class: `badge ${isSet ? 'ok' : ''}`, text: isSet ? 'Set' : 'Not set' }));
    return [key, ctl, field(label, ctl)];
  });
  const publicInputs = def.public_fields.map((key) => {
    const ctl = input({ name: key, value: publicConfig[key] ?? '' });
    return [key, ctl, field(humanize(key), ctl)];
  });
  const enabled = h('input', { type: 'checkbox', id: `int-${def.provider}-enabled`, checked: !!(stored && stored.enabled) });
  const removeBtn = stored ? onAction(h('button', { type: 'button', class: 'secondary small', text: 'Remove…' }), {
    message: result,
    confirm: { title: `Remove ${def.display_name}?`, message: 'Its stored keys and settings are deleted from this computer.', confirmLabel: 'Remove' },
  }, async () => {
    await post(`/api/integrations/delete/${encodeURIComponent(def.provider)}`, {});
    delete byProvider[def.provider];
    redraw();
  }) : null;
  const status = stored ? stored.status : 'not_configured';
  const form = h('form', { class: 'integration', novalidate: true, 'aria-label': def.display_name },
    h('h3', {}, def.display_name, ' ', h('span', { class: `badge ${STATUS_BADGE[status] || ''}`, text: humanize(status) })),
    def.setup_hint ? h('p', { class: 'muted' }, def.setup_hint, ' ',
      def.setup_url ? h('a', { href: def.setup_url, target: '_blank', rel: 'noopener noreferrer', text: 'Where to find it' }) : null) : null,
    h('div', { class: 'grid' }, ...secretInputs.map((x) => x[2]), ...publicInputs.map((x) => x[2])),
    checkLabel(enabled, 'Use this service'),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary small', text: `Save ${def.display_name}` }), removeBtn), result);
  return onSubmit(form, { message: result, busyText: 'Saving…' }, async () => {
    const secret_config = {};
    for (const [key, ctl] of secretInputs) if (ctl.value.trim()) secret_config[key] = ctl.value.trim();
    const public_config = {};
    for (const [key, ctl] of publicInputs) public_config[key] = ctl.value.trim();
    byProvider[def.provider] = await post(`/api/integrations/${encodeURIComponent(def.provider)}`,
      { enabled: enabled.checked, public_config, secret_config });
    redraw();
  });
}

function dataLocationCard() {
  const body = h('div', {}, h('p', { class: 'muted', text: 'Loading…' }));
  const failure = messageArea();
  attempt(failure, get('/api/data-location')).then((loc) => {
    body.replaceChildren(loc ? h('dl', { class: 'locations' },
      h('dt', { text: 'Data folder' }), h('dd', {}, h('code', { text: loc.data_dir })),
      h('dt', { text: 'Database file' }), h('dd', {}, h('code', { text: loc.db_path })),
      h('dt', { text: 'Snapshots' }), h('dd', {}, h('code', { text: loc.backups_dir }))) : failure);
  });
  return card({ id: 'data-title', title: 'Where your data lives',
    intro: 'Everything stays on this computer, in one folder. Back it up with the rest of your files.' }, body);
}

async function checkForUpdate(slot) {
  try {
    const v = await get('/api/version-check');
    const note = messageArea('update-banner');
    if (v.update_available) {
      note.info(`Pellix ${v.latest} is available (you have ${v.current}). ${v.notes || ''}`.trim());
      if (v.download_url) note.append(' ', h('a', { href: v.download_url, target: '_blank', rel: 'noopener noreferrer', text: 'Download it' }));
    } else {
      note.ok(`You have the latest version of Pellix (${v.current}).`);
    }
    slot.replaceChildren(note);
  } catch {
    // The update check never matters enough to show a failure.
  }
}
