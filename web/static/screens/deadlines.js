// Filing and payment deadlines, and the compliance profiles (the business's
// tax and entity facts).
import { get, post, withQuery } from '../lib/api.js';
import { moneyNode, todayIso } from '../lib/format.js';
import { attempt, onAction, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { liveRegion } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, screenHeader, card } from '../lib/ui.js';
import { stateOptions } from '../lib/states.js';

const STATUSES = [['', 'Open (all but archived)'], ['upcoming', 'Upcoming'], ['in_progress', 'In progress'], ['filed', 'Filed'],
  ['paid', 'Paid'], ['completed', 'Completed'], ['missed', 'Missed'], ['waived', 'Waived'], ['archived', 'Archived']];
const STATUS_LABEL = Object.fromEntries(STATUSES.slice(1));
const STATUS_BADGE = { upcoming: 'info', in_progress: 'warn', filed: 'ok', paid: 'ok', completed: 'ok', missed: 'bad', waived: '', archived: '' };
const DONE = new Set(['filed', 'paid', 'completed']);
const FREQUENCIES = [['once', 'Once'], ['monthly', 'Monthly'], ['quarterly', 'Quarterly'], ['annual', 'Yearly'], ['as_needed', 'As needed']];

export async function render(root, ctx, { query }) {
  const msg = messageArea();
  const status = select(STATUSES, { name: 'status', value: query.get('status') || '' });
  const filter = h('form', { class: 'toolbar', 'aria-label': 'Filter deadlines' }, field('Show', status));
  status.addEventListener('change', () => ctx.navigate('deadlines', [], { status: status.value }));
  filter.addEventListener('submit', (e) => e.preventDefault());
  const list = liveRegion(msg, () => get(withQuery('/api/compliance/deadlines', { status: status.value, limit: 500 })), (res) => {
    if (!res.deadlines.length) return h('p', { class: 'empty', text: status.value ? 'No deadlines with this status.' : 'No open deadlines. Add one below.' });
    return table(['Due', 'Deadline', 'Status', ['Amount due', 'num'], 'Actions'], res.deadlines.map(deadlineRow), { stack: true });
  });
  root.append(
    screenHeader({ title: 'Deadlines', intro: 'Tax filings and payments to keep track of. Mark each one when it is done.' }),
    msg, filter, h('section', { class: 'card', 'aria-label': 'Deadlines' }, list));

  function deadlineRow(d) {
    const late = !DONE.has(d.status) && d.status !== 'archived' && d.status !== 'waived' && d.due_date < todayIso();
    // One button per change of status; archiving asks first.
    const act = (label, changes, confirmText) => onAction(
      h('button', { type: 'button', class: 'secondary small', text: label, 'aria-label': `${label}: ${d.title}` }),
      { message: msg, busyText: '…', confirm: confirmText ? { title: `${label}?`, message: confirmText, confirmLabel: label } : null },
      async () => {
        const saved = changes === 'archive'
          ? await post(`/api/compliance/deadlines/${d.id}/archive`, {})
          : await post(`/api/compliance/deadlines/${d.id}`, changes);
        await list.reload();
        msg.ok(`“${saved.title}” is now ${STATUS_LABEL[saved.status] || saved.status}.`);
      });
    const actions = [];
    if (!DONE.has(d.status) && d.status !== 'archived') {
      actions.push(act('Mark filed', { status: 'filed' }), act('Mark paid', { status: 'paid' }));
    } else if (d.status !== 'archived') {
      actions.push(act('Reopen', { status: 'upcoming', clear_completed_at: true }));
    }
    if (d.status !== 'archived') actions.push(act('Archive', 'archive', `“${d.title}” will be hidden from the list. You can still find it under Archived.`));
    return h('tr', {},
      h('td', { class: 'num' }, d.due_date, late ? h('div', {}, h('span', { class: 'badge bad', text: 'Overdue' })) : null),
      h('td', {}, h('strong', { text: d.title }),
        h('div', { class: 'muted', text: [d.jurisdiction, d.agency, d.deadline_type_label].filter(Boolean).join(' · ') }),
        d.notes ? h('div', { class: 'muted', text: d.notes }) : null,
        d.filing_url ? h('a', { href: d.filing_url, target: '_blank', rel: 'noopener noreferrer', text: 'Agency website' }) : null),
      h('td', {}, h('span', { class: `badge ${STATUS_BADGE[d.status] || ''}`, text: STATUS_LABEL[d.status] || d.status })),
      h('td', { class: 'num' }, d.amount_due_cents ? moneyNode(d.amount_due_cents) : '—'),
      h('td', {}, h('div', { class: 'actions tight' }, actions)));
  }

  root.append(newDeadlineCard(list.reload), await profilesCard());
  await list.reload();
}

function newDeadlineCard(reload) {
  const title = input({ name: 'title' });
  const due = input({ type: 'date', name: 'due_date' });
  const frequency = select(FREQUENCIES, { name: 'frequency' });
  const amount = moneyInput({ name: 'amount_due' });
  const notes = input({ name: 'notes' });
  const result = messageArea();
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('Title', title, { required: true }), field('Due date', due, { required: true }),
      field('Repeats', frequency), field('Amount due ($)', amount), field('Notes', notes)),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Add deadline' })), result);
  onSubmit(form, { message: result, busyText: 'Adding…', fields: [[/title/, title], [/due_date/, due]] }, async () => {
    const cents = readMoney(amount, { nonNegative: 'amount_due cannot be negative.' });
    const d = await post('/api/compliance/deadlines', {
      title: title.value, due_date: due.value, frequency: frequency.value, amount_due_cents: cents ?? 0, notes: notes.value,
    });
    form.reset();
    await reload();
    result.ok(`Added “${d.title}”, due ${d.due_date}.`);
  });
  return card({ id: 'new-deadline', title: 'Add a deadline' }, form);
}

const PROFILE_TEXT = [['legal_name', 'Legal name'], ['business_name', 'Business name'], ['owner_name', 'Owner name'],
  ['federal_ein_last_four', 'EIN, last four digits'], ['accountant_name', 'Accountant'], ['accountant_email', 'Accountant email'],
  ['accountant_phone', 'Accountant phone']];

async function profilesCard() {
  const msg = messageArea();
  const body = h('div');
  const section = card({ id: 'profiles-title', title: 'Business tax facts',
    intro: 'How the business is organised for taxes. Your accountant may ask for these.' }, msg, body);
  const data = await attempt(msg, get('/api/compliance/profiles'));
  if (!data) return section;
  const entityTypes = [['sole_proprietor', 'Sole proprietor'], ['single_member_llc', 'Single-member LLC'], ['multi_member_llc', 'Multi-member LLC'], ['other', 'Other / not sure']];
  const draw = (profile, savedText = '') => {
    const p = profile || {};
    const ctl = {};
    const fields = PROFILE_TEXT.map(([key, label]) => { ctl[key] = input({ name: key, value: p[key] || '' }); return field(label, ctl[key]); });
    const entity = select(entityTypes, { name: 'entity_type', value: p.entity_type || 'sole_proprietor' });
    const basis = select([['cash', 'Cash'], ['accrual', 'Accrual'], ['unknown', 'Not sure']], { name: 'tax_basis', value: p.tax_basis || 'cash' });
    const home = select(stateOptions(), { name: 'tax_home_state', value: p.tax_home_state || '' });
    const filing = select(stateOptions(), { name: 'filing_state', value: p.filing_state || '' });
    const result = messageArea();
    const form = h('form', { novalidate: true },
      h('div', { class: 'grid' }, field('Entity type', entity), field('Tax basis', basis), field('Tax home state', home),
        field('Filing state', filing), ...fields),
      h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save tax facts' })), result);
    onSubmit(form, { message: result, busyText: 'Saving…' }, async () => {
      const changes = { entity_type: entity.value, tax_basis: basis.value, tax_home_state: home.value, filing_state: filing.value };
      for (const [key] of PROFILE_TEXT) changes[key] = ctl[key].value;
      const saved = await post(profile ? `/api/compliance/profiles/${profile.id}` : '/api/compliance/profiles', changes);
      draw(saved, 'Tax facts saved.');
    });
    body.replaceChildren(form);
    if (savedText) result.ok(savedText);
  };
  draw(data.profiles[0] || null);
  return section;
}
