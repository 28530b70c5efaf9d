// Accounts with their balances, grouped by family, and the ledger of one
// account with date filters and paging.
import { get, withQuery } from '../lib/api.js';
import { moneyNode } from '../lib/format.js';
import { h, input, field, messageArea, table, downloadLink, setFieldError } from '../lib/ui.js';

// Families in reading order; `credit` families show the negation of the
// posting sum so that a normal balance reads as a positive amount.
export const FAMILIES = [
  { key: 'Assets', title: 'Assets', credit: false },
  { key: 'Liabilities', title: 'Liabilities', credit: true },
  { key: 'Equity', title: 'Equity', credit: true },
  { key: 'Income', title: 'Income', credit: true },
  { key: 'COGS', title: 'Cost of goods sold', credit: false },
  { key: 'Expenses', title: 'Expenses', credit: false },
];

export const familyOf = (account) => FAMILIES.find((f) => account.name.startsWith(`${f.key}:`)) || FAMILIES[0];

/** The balance as the owner reads it: credit-normal accounts negated. */
export const naturalCents = (account, cents = account.balance_cents) => (familyOf(account).credit ? -cents : cents);

const PAGE = 50;

export async function render(root, ctx, { rest, query }) {
  if (rest.length) return renderLedger(root, ctx, Number(rest[0]), query);
  return renderList(root, ctx);
}

async function renderList(root, ctx) {
  const msg = messageArea();
  const hideZero = h('input', { type: 'checkbox', id: 'hide-zero' });
  const list = h('div', { class: 'families' });
  root.append(
    h('div', { class: 'screen-head' },
      h('h1', { tabindex: '-1', text: 'Accounts' }),
      h('label', { class: 'checks', for: 'hide-zero', style: 'font-weight:400;display:flex;align-items:center' }, hideZero, 'Hide accounts with a zero balance')),
    h('p', { class: 'muted', text: 'Every account in your books with its balance today. Choose an account to see its entries.' }),
    msg, list);
  let accounts;
  try {
    accounts = await get('/api/accounts');
  } catch (err) {
    msg.error(err);
    return;
  }
  const draw = () => {
    list.replaceChildren(...FAMILIES.map((f) => {
      const mine = accounts.filter((a) => familyOf(a) === f);
      if (!mine.length) return null;
      const shown = hideZero.checked ? mine.filter((a) => a.balance_cents !== 0) : mine;
      const total = mine.reduce((s, a) => s + naturalCents(a), 0);
      const rows = shown.map((a) => h('tr', {},
        h('td', { text: a.code }),
        h('td', {}, h('a', { href: `#/accounts/${a.id}`, text: a.display_name })),
        h('td', { class: 'num' }, moneyNode(naturalCents(a)))));
      const headingId = `family-${f.key}`;
      return h('section', { class: 'card family', 'aria-labelledby': headingId },
        h('h2', { id: headingId }, h('span', { text: f.title }), moneyNode(total)),
        shown.length
          ? table(['Code', 'Account', ['Balance', 'num']], rows)
          : h('p', { class: 'empty', text: 'No balances here yet.' }));
    }));
  };
  hideZero.addEventListener('change', draw);
  draw();
}

async function renderLedger(root, ctx, accountId, query) {
  const msg = messageArea();
  const from = input({ type: 'date', name: 'date_from', value: query.get('date_from') || '' });
  const to = input({ type: 'date', name: 'date_to', value: query.get('date_to') || '' });
  const offset = Math.max(0, Number(query.get('offset')) || 0);
  const title = h('h1', { tabindex: '-1', text: 'Account ledger' });
  const summary = h('p', { class: 'muted' });
  const body = h('div');
  const csvSlot = h('span');
  const filterForm = h('form', { class: 'toolbar', 'aria-label': 'Filter entries' },
    field('From', from), field('To', to),
    h('div', { class: 'actions' },
      h('button', { type: 'submit', class: 'primary', text: 'Show' }),
      h('button', { type: 'button', class: 'secondary', text: 'Clear dates', onclick: () => ctx.navigate('accounts', [accountId]) })),
    csvSlot);
  filterForm.addEventListener('submit', (e) => {
    e.preventDefault();
    if (from.value && to.value && from.value > to.value) {
      setFieldError(to, 'The end date is before the start date.');
      to.focus();
      return;
    }
    ctx.navigate('accounts', [accountId], { date_from: from.value, date_to: to.value });
  });
  root.append(
    h('p', {}, h('a', { href: '#/accounts', text: '← All accounts' })),
    h('div', { class: 'screen-head' }, title),
    summary, filterForm, msg, body);

  let accounts;
  let page;
  try {
    [accounts, page] = await Promise.all([
      get('/api/accounts'),
      get(withQuery('/api/ledger', { account_id: accountId, date_from: from.value, date_to: to.value, limit: PAGE, offset })),
    ]);
  } catch (err) {
    msg.error(err);
    return;
  }
  const account = accounts.find((a) => a.id === accountId);
  if (!account) {
    msg.error('This account does not exist or is archived.');
    return;
  }
  title.textContent = `${account.code} · ${account.display_name}`;
  summary.replaceChildren('Balance today: ', moneyNode(naturalCents(account)), ` · ${familyOf(account).title}`);
  if (ctx.hasScreen('statements')) {
    csvSlot.replaceChildren(downloadLink(withQuery('/api/reports/account-ledger.csv',
      { account_id: accountId, date_from: from.value, date_to: to.value }), 'Download CSV'));
  }

  if (!page.transactions.length) {
    body.append(h('p', { class: 'empty card', text: from.value || to.value ? 'No entries in these dates.' : 'No entries on this account yet.' }));
    return;
  }
  const rows = page.transactions.map((t) => {
    const mine = t.postings.filter((p) => p.account_id === accountId);
    const cents = mine.reduce((s, p) => s + p.amount_cents, 0);
    const others = [...new Set(t.postings.filter((p) => p.account_id !== accountId).map((p) => p.account_name))];
    return h('tr', {},
      h('td', { class: 'num', text: t.txn_date }),
      h('td', {}, t.description || h('span', { class: 'muted', text: '(no description)' }),
        t.reference_id ? h('div', { class: 'muted', text: `Ref. ${t.reference_id}` }) : null),
      h('td', { text: others.join(', ') }),
      h('td', { class: 'num' }, moneyNode(naturalCents(account, cents))));
  });
  body.append(h('div', { class: 'card' }, table(['Date', 'Description', 'Other side', ['Effect on balance', 'num']], rows)));
  const first = page.offset + 1;
  const last = page.offset + page.transactions.length;
  const params = { date_from: from.value, date_to: to.value };
  body.append(h('div', { class: 'pager' },
    h('button', { type: 'button', class: 'secondary', disabled: page.offset === 0,
      onclick: () => ctx.navigate('accounts', [accountId], { ...params, offset: Math.max(0, page.offset - PAGE) || '' }) }, '← Newer'),
    h('span', { class: 'muted', text: `Entries ${first}–${last} of ${page.total}` }),
    h('button', { type: 'button', class: 'secondary', disabled: last >= page.total,
      onclick: () => ctx.navigate('accounts', [accountId], { ...params, offset: page.offset + PAGE }) }, 'Older →')));
}
