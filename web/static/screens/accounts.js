// Accounts with their balances, grouped by family, where the owner adds,
// renames and deactivates accounts of their own; and the ledger of one
// account with date filters and paging, where the owner's own entries can be
// voided.
import { FAMILIES, familyOf, naturalCents } from '../lib/accounts.js';
import { get, post, withQuery } from '../lib/api.js';
import { moneyNode } from '../lib/format.js';
import { attempt, onAction, onSubmit } from '../lib/forms.js';
import { dateRange, pager } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, downloadLink, screenHeader, checkLabel } from '../lib/ui.js';

const PAGE = 50;

// Entries the owner wrote in the books directly; every other entry is
// corrected on its own screen (an order, an expense…).
const VOIDABLE = new Set(['journal', 'owner_equity', 'reconcile']);

export async function render(root, ctx, { rest, query }) {
  if (rest.length) return renderLedger(root, ctx, Number(rest[0]), query);
  return renderList(root, ctx);
}

// Each type and the root its names start with.
const TYPES = [
  ['expense', 'Expense', 'Expenses:'], ['income', 'Income', 'Income:'], ['asset', 'Asset', 'Assets:'],
  ['liability', 'Liability', 'Liabilities:'], ['equity', 'Equity', 'Equity:'],
];

async function renderList(root, ctx) {
  const msg = messageArea();
  const hideZero = h('input', { type: 'checkbox', id: 'hide-zero' });
  const list = h('div', { class: 'families' });
  root.append(
    screenHeader({ title: 'Accounts', actions: [checkLabel(hideZero, 'Hide accounts with a zero balance')],
      intro: 'Every account in your books with its balance today. Choose an account to see its entries.' }),
    msg, list, addForm(() => ctx.navigate('accounts')));
  const accounts = await attempt(msg, get('/api/accounts'));
  if (!accounts) return;
  const draw = () => {
    list.replaceChildren(...FAMILIES.map((f) => {
      const mine = accounts.filter((a) => familyOf(a) === f);
      if (!mine.length) return null;
      const shown = hideZero.checked ? mine.filter((a) => a.balance_cents !== 0) : mine;
      const total = mine.reduce((s, a) => s + naturalCents(a), 0);
      const rows = shown.flatMap((a) => accountRows(a, () => ctx.navigate('accounts')));
      const headingId = `family-${f.key}`;
      return h('section', { class: 'card family', 'aria-labelledby': headingId },
        h('h2', { id: headingId }, h('span', { text: f.title }), moneyNode(total)),
        shown.length
          ? table(['Code', 'Account', ['Balance', 'num'], ''], rows)
          : h('p', { class: 'empty', text: 'No balances here yet.' }));
    }).filter(Boolean));
  };
  hideZero.addEventListener('change', draw);
  draw();
}

// An account's row, and for an account that is not a system account its
// Rename and Deactivate, with the hidden row that renames it.
function accountRows(a, reload) {
  const cells = [
    h('td', { text: a.code }),
    h('td', {}, h('a', { href: `#/accounts/${a.id}`, text: a.display_name })),
    h('td', { class: 'num' }, moneyNode(naturalCents(a)))];
  if (a.is_system) return [h('tr', {}, ...cells, h('td'))];
  const msg = messageArea();
  const name = input({ name: `rename-${a.id}`, value: a.name });
  const renameRow = h('tr', { class: 'rename-row', hidden: true });
  const renameForm = h('form', { class: 'toolbar', 'aria-label': `Rename ${a.display_name}`, novalidate: true },
    field('New name', name), h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary small', text: 'Save name' })));
  onSubmit(renameForm, { message: msg, busyText: 'Saving…', fields: [[/name/i, name]] }, async () => {
    await post(`/api/accounts/${a.id}`, { name: name.value.trim() });
    reload();
  });
  renameRow.append(h('td', { colspan: 4 }, renameForm));
  const renameBtn = h('button', { type: 'button', class: 'secondary small', text: 'Rename', 'aria-label': `Rename ${a.display_name}`,
    onclick: () => { renameRow.hidden = !renameRow.hidden; if (!renameRow.hidden) name.focus(); } });
  const deactivateBtn = onAction(h('button', { type: 'button', class: 'secondary small', text: 'Deactivate', 'aria-label': `Deactivate ${a.display_name}` }), {
    message: msg, busyText: 'Deactivating…',
    confirm: { title: 'Deactivate this account?', confirmLabel: 'Deactivate',
      message: `${a.name} leaves the lists and takes no new entries. Its past entries stay in the books.` },
  }, async () => {
    await post(`/api/accounts/${a.id}`, { is_active: false });
    reload();
  });
  return [h('tr', {}, ...cells, h('td', { class: 'row-actions' }, renameBtn, ' ', deactivateBtn, msg)), renameRow];
}

// The form that adds an account: a code, a type and a name under the type's root.
function addForm(reload) {
  const code = input({ name: 'code', inputmode: 'numeric', placeholder: '6150' });
  const type = select(TYPES.map(([value, label]) => [value, label]), { name: 'account_type' });
  const name = input({ name: 'name', value: 'Expenses:', placeholder: 'Expenses:Utilities' });
  // A name that is only a root follows the type.
  type.addEventListener('change', () => {
    if (TYPES.some(([, , r]) => name.value === r || name.value === '')) name.value = TYPES.find(([v]) => v === type.value)[2];
  });
  const result = messageArea();
  const form = h('form', { class: 'card', 'aria-labelledby': 'add-account-title', novalidate: true },
    h('h2', { id: 'add-account-title', text: 'Add an account' }),
    h('p', { class: 'muted', text: 'For money that has no account yet, such as Expenses:Utilities. Codes are four digits.' }),
    h('div', { class: 'grid' },
      field('Code', code, { required: true }),
      field('Type', type),
      field('Name', name, { required: true, hint: 'Starts with the type: Expenses:, Income:, Assets:, Liabilities: or Equity: (COGS: for cost of goods).' })),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Add account' })),
    result);
  const fields = [[/^code|Code /, code], [/name|Pellix/i, name], [/account_type/, type]];
  return onSubmit(form, { message: result, busyText: 'Adding…', fields }, async () => {
    await post('/api/accounts', { code: code.value.trim(), name: name.value.trim(), account_type: type.value });
    reload();
  });
}

async function renderLedger(root, ctx, accountId, query) {
  const msg = messageArea();
  const range = dateRange(query);
  const offset = Math.max(0, Number(query.get('offset')) || 0);
  const header = screenHeader({ title: 'Account ledger' });
  const summary = h('p', { class: 'muted' });
  const body = h('div');
  const csvSlot = h('span');
  const filterForm = h('form', { class: 'toolbar', 'aria-label': 'Filter entries' },
    range.fields,
    h('div', { class: 'actions' },
      h('button', { type: 'submit', class: 'primary', text: 'Show' }),
      h('button', { type: 'button', class: 'secondary', text: 'Clear dates', onclick: () => ctx.navigate('accounts', [accountId]) })),
    csvSlot);
  onSubmit(filterForm, { message: msg }, () => {
    range.check();
    ctx.navigate('accounts', [accountId], range.params());
  });
  root.append(
    h('p', {}, h('a', { href: '#/accounts', text: '← All accounts' })),
    header, summary, filterForm, msg, body);

  const loaded = await attempt(msg, Promise.all([
    get('/api/accounts'),
    get(withQuery('/api/ledger', { account_id: accountId, ...range.params(), limit: PAGE, offset })),
  ]));
  if (!loaded) return;
  const [accounts, page] = loaded;
  const account = accounts.find((a) => a.id === accountId);
  if (!account) {
    msg.error('This account does not exist or is archived.');
    return;
  }
  header.heading.textContent = `${account.code} · ${account.display_name}`;
  summary.replaceChildren('Balance today: ', moneyNode(naturalCents(account)), ` · ${familyOf(account).title}`);
  if (ctx.hasScreen('statements')) {
    csvSlot.replaceChildren(downloadLink(withQuery('/api/reports/account-ledger.csv',
      { account_id: accountId, ...range.params() }), 'Download CSV'));
  }

  if (!page.transactions.length) {
    body.append(h('p', { class: 'empty card', text: range.isSet() ? 'No entries in these dates.' : 'No entries on this account yet.' }));
    return;
  }
  const reload = () => ctx.navigate('accounts', [accountId], { ...range.params(), offset: offset || '' });
  const rows = page.transactions.flatMap((t) => {
    const mine = t.postings.filter((p) => p.account_id === accountId);
    const cents = mine.reduce((s, p) => s + p.amount_cents, 0);
    const others = [...new Set(t.postings.filter((p) => p.account_id !== accountId).map((p) => p.account_name))];
    const voidRow = VOIDABLE.has(t.source_module) ? voidForm(t, reload) : null;
    const voidButton = voidRow ? h('button', { type: 'button', class: 'secondary small', text: 'Void',
      'aria-label': `Void entry #${t.id}`, 'aria-expanded': 'false',
      onclick: (e) => {
        voidRow.hidden = !voidRow.hidden;
        e.currentTarget.setAttribute('aria-expanded', String(!voidRow.hidden));
        if (!voidRow.hidden) voidRow.querySelector('input').focus();
      } }) : null;
    return [h('tr', {},
      h('td', { class: 'num', text: t.txn_date }),
      h('td', {}, t.description || h('span', { class: 'muted', text: '(no description)' }),
        t.reference_id ? h('div', { class: 'muted', text: `Ref. ${t.reference_id}` }) : null,
        t.notes ? h('div', { class: 'muted', text: t.notes }) : null),
      h('td', { text: others.join(', ') }),
      h('td', { class: 'num' }, moneyNode(naturalCents(account, cents))),
      h('td', {}, voidButton)), voidRow].filter(Boolean);
  });
  body.append(h('div', { class: 'card' }, table(['Date', 'Description', 'Other side', ['Effect on balance', 'num'], ''], rows)),
    pager({ offset: page.offset, size: PAGE, count: page.transactions.length, total: page.total, noun: 'Entries',
      previous: '← Newer', next: 'Older →',
      go: (o) => ctx.navigate('accounts', [accountId], { ...range.params(), offset: o || '' }) }));
}

// The hidden row under a ledger entry that voids it: an optional reason,
// then a confirmation. The reversing entry keeps the original, so the page
// reloads to show both.
function voidForm(t, reload) {
  const reason = input({ name: `void-reason-${t.id}`, placeholder: 'Optional' });
  const msg = messageArea();
  const button = h('button', { type: 'button', class: 'danger small', text: 'Void entry' });
  onAction(button, { message: msg, busyText: 'Voiding…',
    confirm: { title: 'Void this entry?', confirmLabel: 'Void entry',
      message: `A reversing entry takes “${t.description || 'this entry'}” (${t.txn_date}) back out of every account it touched. The original stays in the books.` } },
  async () => {
    await post(`/api/journal/${t.id}/void`, { reason: reason.value.trim() });
    reload();
  });
  return h('tr', { class: 'void-row', hidden: true },
    h('td', { colspan: 5 }, h('div', { class: 'grid' }, field('Reason for voiding', reason)),
      h('div', { class: 'actions' }, button), msg));
}
