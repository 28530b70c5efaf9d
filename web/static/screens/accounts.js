// Accounts with their balances, grouped by family, and the ledger of one
// account with date filters and paging.
import { FAMILIES, familyOf, naturalCents } from '../lib/accounts.js';
import { get, withQuery } from '../lib/api.js';
import { moneyNode } from '../lib/format.js';
import { attempt, onSubmit } from '../lib/forms.js';
import { dateRange, pager } from '../lib/lists.js';
import { h, messageArea, table, downloadLink, screenHeader, checkLabel } from '../lib/ui.js';

const PAGE = 50;

export async function render(root, ctx, { rest, query }) {
  if (rest.length) return renderLedger(root, ctx, Number(rest[0]), query);
  return renderList(root);
}

async function renderList(root) {
  const msg = messageArea();
  const hideZero = h('input', { type: 'checkbox', id: 'hide-zero' });
  const list = h('div', { class: 'families' });
  root.append(
    screenHeader({ title: 'Accounts', actions: [checkLabel(hideZero, 'Hide accounts with a zero balance')],
      intro: 'Every account in your books with its balance today. Choose an account to see its entries.' }),
    msg, list);
  const accounts = await attempt(msg, get('/api/accounts'));
  if (!accounts) return;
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
    }).filter(Boolean));
  };
  hideZero.addEventListener('change', draw);
  draw();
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
  body.append(h('div', { class: 'card' }, table(['Date', 'Description', 'Other side', ['Effect on balance', 'num']], rows)),
    pager({ offset: page.offset, size: PAGE, count: page.transactions.length, total: page.total, noun: 'Entries',
      previous: '← Newer', next: 'Older →',
      go: (o) => ctx.navigate('accounts', [accountId], { ...range.params(), offset: o || '' }) }));
}
