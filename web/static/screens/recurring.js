// Recurring: templates for what comes back on a schedule (rent, a
// subscription, a retainer). What is due now, every template with its next
// due date, add and edit, pause, delete after confirming, and post one
// occurrence to the ledger, which moves the next due date one step on.
import { accountSelect } from '../lib/accounts.js';
import { get, post } from '../lib/api.js';
import { money, moneyNode, todayIso, centsToDollarsText } from '../lib/format.js';
import { attempt, onAction, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { liveRegion } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, screenHeader, card } from '../lib/ui.js';

const CADENCES = [['weekly', 'Weekly'], ['biweekly', 'Every two weeks'], ['monthly', 'Monthly'], ['quarterly', 'Quarterly'],
  ['yearly', 'Yearly']];
const KINDS = [['expense', 'Expense (money out)'], ['income', 'Income (money in)']];


export async function render(root) {
  const msg = messageArea();
  root.append(screenHeader({ title: 'Recurring',
    intro: 'Templates for what repeats. Nothing is posted by itself: post each occurrence when it is due.' }), msg);
  const accounts = await attempt(msg, get('/api/accounts'));
  if (!accounts) return;

  const reloadAll = async () => { await Promise.all([due.reload(), templates.reload()]); };
  const postButton = (t) => onAction(h('button', { type: 'button', class: 'primary small', text: 'Post', 'aria-label': `Post: ${t.name}` }),
    { message: msg, busyText: 'Posting…' }, async () => {
      const answer = await post(`/api/recurring/${t.id}/post`, {});
      await reloadAll();
      msg.ok(`Posted “${t.name}” (${money(t.amount_cents)}) on ${answer.transaction.txn_date}. Next due ${answer.next_due}.`);
    });

  const due = liveRegion(msg, () => get('/api/recurring/due'), ({ due: list }) => {
    if (!list.length) return h('p', { class: 'empty', text: 'Nothing is due today.' });
    return table(['Name', 'Due', ['Amount', 'num'], 'Actions'], list.map((t) => h('tr', { dataset: { id: t.id } },
      h('td', { text: t.name }), h('td', { text: t.next_due }), h('td', { class: 'num' }, moneyNode(t.amount_cents)),
      h('td', {}, postButton(t)))), { stack: true });
  });

  const templates = liveRegion(msg, () => get('/api/recurring?active_only=0'), ({ recurring: list }) => {
    if (!list.length) return h('p', { class: 'empty', text: 'No recurring templates yet. Add one below.' });
    return table(['Name', 'Kind', 'Account', ['Amount', 'num'], 'Cadence', 'Next due', 'Status', 'Actions'], list.map(templateRow), { stack: true });
  });

  function templateRow(t) {
    const edit = onAction(h('button', { type: 'button', class: 'secondary small', text: 'Edit', 'aria-label': `Edit: ${t.name}` }),
      { message: msg }, () => editor.edit(t));
    const toggle = onAction(h('button', { type: 'button', class: 'secondary small', text: t.is_active ? 'Pause' : 'Resume',
      'aria-label': `${t.is_active ? 'Pause' : 'Resume'}: ${t.name}` }), { message: msg }, async () => {
      await post(`/api/recurring/${t.id}`, { is_active: !t.is_active });
      await reloadAll();
      msg.ok(`“${t.name}” is ${t.is_active ? 'paused' : 'active again'}.`);
    });
    const remove = onAction(h('button', { type: 'button', class: 'secondary small', text: 'Delete', 'aria-label': `Delete: ${t.name}` }),
      { message: msg, confirm: { title: 'Delete this template?',
        message: `“${t.name}” will no longer be offered. What it already posted stays in the ledger.`, confirmLabel: 'Delete' } },
      async () => {
        await post(`/api/recurring/delete/${t.id}`, {});
        await reloadAll();
        msg.ok(`“${t.name}” is deleted.`);
      });
    const status = t.is_active ? (t.due_now ? 'Due' : 'Active') : 'Paused';
    return h('tr', { dataset: { id: t.id } },
      h('td', { text: t.name }), h('td', { text: t.kind }), h('td', { text: t.account_name || '' }),
      h('td', { class: 'num' }, moneyNode(t.amount_cents)), h('td', { text: t.cadence }), h('td', { text: t.next_due }),
      h('td', { text: status }), h('td', {}, h('div', { class: 'actions tight' }, edit, postButton(t), toggle, remove)));
  }

  const editor = templateCard(accounts, reloadAll);
  root.append(card({ id: 'recurring-due', title: 'Due now' }, due),
    card({ id: 'recurring-templates', title: 'Templates' }, templates), editor.section);
  await reloadAll();
}

function templateCard(accounts, reload) {
  const categories = (kind) => accounts.filter((a) => (kind === 'income' ? a.account_type === 'income'
    : a.account_type === 'expense' || a.account_type === 'cogs'));
  const checking = accounts.find((a) => a.name === 'Assets:Bank:Checking');
  const controls = {
    name: input({ name: 'name', autocomplete: 'off' }),
    kind: select(KINDS, { name: 'kind', value: 'expense' }),
    account_id: h('select', { name: 'account_id' }),
    payment_account_id: accountSelect(accounts.filter((a) => a.account_type === 'asset'),
      { placeholder: 'Choose where the money moves…', attrs: { name: 'payment_account_id' } }),
    amount: moneyInput({ name: 'amount' }),
    cadence: select(CADENCES, { name: 'cadence', value: 'monthly' }),
    next_due: input({ type: 'date', name: 'next_due' }),
    vendor: input({ name: 'vendor', autocomplete: 'off' }),
    notes: input({ name: 'notes' }),
  };
  // One select whose options follow the kind, so a refusal can sit under it.
  const setAccounts = (kind, value = '') => {
    const fresh = accountSelect(categories(kind), { placeholder: 'Choose a category account…' });
    controls.account_id.replaceChildren(...fresh.childNodes);
    controls.account_id.value = value;
  };
  setAccounts('expense');
  controls.kind.addEventListener('change', () => setAccounts(controls.kind.value));

  const heading = h('h2', { id: 'recurring-form-title', text: 'Add a template' });
  const submit = h('button', { type: 'submit', class: 'primary', text: 'Add template' });
  const cancel = h('button', { type: 'button', class: 'secondary', text: 'Cancel editing', hidden: true });
  const result = messageArea();
  let editing = null;
  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' }, field('Name', controls.name, { required: true }), field('Kind', controls.kind),
      field('Category account', controls.account_id, { required: true }),
      field('Paid from or into', controls.payment_account_id), field('Amount', controls.amount, { required: true }),
      field('Cadence', controls.cadence), field('Next due', controls.next_due), field('Vendor', controls.vendor),
      field('Notes', controls.notes)),
    h('div', { class: 'actions' }, submit, cancel), result);
  const section = h('section', { class: 'card', 'aria-labelledby': heading.id }, heading, form);

  const setMode = (t) => {
    editing = t;
    heading.textContent = t ? `Edit ${t.name}` : 'Add a template';
    submit.textContent = t ? 'Save changes' : 'Add template';
    cancel.hidden = !t;
    controls.name.value = t?.name || '';
    controls.kind.value = t?.kind || 'expense';
    setAccounts(controls.kind.value, t ? String(t.account_id) : '');
    controls.payment_account_id.value = t ? String(t.payment_account_id) : String(checking?.id ?? '');
    controls.amount.value = t ? centsToDollarsText(t.amount_cents) : '';
    controls.cadence.value = t?.cadence || 'monthly';
    controls.next_due.value = t?.next_due || todayIso();
    controls.vendor.value = t?.vendor || '';
    controls.notes.value = t?.notes || '';
  };
  cancel.addEventListener('click', () => { result.clear(); setMode(null); });

  onSubmit(form, {
    message: result, busyText: 'Saving…',
    fields: [[/^A name/, controls.name], [/^kind/, controls.kind], [/^cadence/, controls.cadence],
      [/^Amount|is not a valid amount/, controls.amount], [/^Payment account/, controls.payment_account_id],
      [/^(Choose a category|Category account|Expense recurring|Income recurring)/, controls.account_id], [/^next_due/, controls.next_due]],
  }, async () => {
    const cents = readMoney(controls.amount, { required: 'Amount must be greater than zero.', positive: 'Amount must be greater than zero.' });
    const body = Object.fromEntries(Object.entries(controls).map(([key, control]) => [key, control.value]));
    delete body.amount;
    body.amount_cents = cents;
    const saved = await post(editing ? `/api/recurring/${editing.id}` : '/api/recurring', body);
    const verb = editing ? 'Saved' : 'Added';
    setMode(null);
    await reload();
    result.ok(`${verb} “${saved.recurring.name}”, next due ${saved.recurring.next_due}.`);
  });
  setMode(null);
  return {
    section,
    edit(t) {
      result.clear();
      setMode(t);
      section.scrollIntoView({ block: 'start' });
      controls.name.focus();
    },
  };
}
