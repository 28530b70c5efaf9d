// Financial statements: profit and loss, balance sheet and trial balance,
// with period pickers and CSV and PDF downloads.
import { get, withQuery } from '../lib/api.js';
import { moneyNode, periodStart, todayIso } from '../lib/format.js';
import { attempt, onSubmit } from '../lib/forms.js';
import { dateRange } from '../lib/lists.js';
import { h, input, field, select, messageArea, downloadLink, screenHeader, card, checkLabel } from '../lib/ui.js';

const TABS = [
  ['pl', 'Profit and loss'],
  ['balance-sheet', 'Balance sheet'],
  ['trial-balance', 'Trial balance'],
];

export async function render(root, ctx, { rest, query }) {
  const tab = TABS.some(([id]) => id === rest[0]) ? rest[0] : 'pl';
  const msg = messageArea();
  root.append(
    screenHeader({ title: 'Statements' }),
    h('nav', { class: 'tabs', 'aria-label': 'Statements' }, TABS.map(([id, label]) =>
      h('a', { href: `#/statements/${id}`, 'aria-current': id === tab ? 'page' : null, text: label }))));
  const body = h('div');
  if (tab === 'pl') await profitAndLoss(root, body, msg, ctx, query);
  else await asOfStatement(root, body, msg, ctx, query, tab);
}

function downloads(path, params) {
  return h('div', { class: 'actions' },
    downloadLink(withQuery(`/api/reports/${path}.csv`, params), 'Download CSV'),
    downloadLink(withQuery(`/api/reports/${path}.pdf`, params), 'Download PDF'));
}

function lineRows(lines, { indentable = false } = {}) {
  return lines.map((l) => h('tr', { class: indentable ? (l.indent ? 'indent' : 'group') : 'indent' },
    h('td', { text: l.name }), h('td', { class: 'num' }, moneyNode(l.cents))));
}

const sectionRow = (text) => h('tr', { class: 'section' }, h('td', { colspan: '2', text }));
const totalRow = (text, cents, cls = 'total') => h('tr', { class: cls }, h('td', { text }), h('td', { class: 'num' }, moneyNode(cents)));
const statementTable = (label, rows) => h('div', { class: 'table-wrap' },
  h('table', { class: 'data statement', 'aria-label': label },
    h('thead', {}, h('tr', {}, h('th', { scope: 'col', text: 'Account' }), h('th', { scope: 'col', class: 'num', text: 'Amount' }))),
    h('tbody', {}, rows)));

async function profitAndLoss(root, body, msg, ctx, query) {
  const range = dateRange(query, { from: periodStart('year'), to: todayIso() });
  const preset = select([['', 'Choose a period…'], ['month', 'This month'], ['quarter', 'This quarter'], ['year', 'This year'], ['last-year', 'Last year']], { name: 'preset' });
  preset.addEventListener('change', () => {
    if (!preset.value) return;
    if (preset.value === 'last-year') {
      const y = new Date().getFullYear() - 1;
      ctx.navigate('statements', ['pl'], { date_from: `${y}-01-01`, date_to: `${y}-12-31` });
    } else {
      ctx.navigate('statements', ['pl'], { date_from: periodStart(preset.value), date_to: todayIso() });
    }
  });
  const form = h('form', { class: 'toolbar', 'aria-label': 'Period' },
    field('Quick period', preset), range.fields,
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Show' })));
  onSubmit(form, { message: msg }, () => {
    range.check();
    ctx.navigate('statements', ['pl'], range.params());
  });
  root.append(form, msg, body);
  const params = range.params();
  const pl = await attempt(msg, get(withQuery('/api/reports/pl', params)));
  if (!pl) return;
  const tile = (label, cents) => h('div', { class: 'tile' }, h('div', { class: 'label', text: label }), h('div', { class: 'value' }, moneyNode(cents)));
  const rows = [
    sectionRow('Income'),
    ...(pl.income_lines.length ? lineRows(pl.income_lines, { indentable: true }) : [h('tr', {}, h('td', { colspan: '2', class: 'muted', text: 'No income in this period.' }))]),
    totalRow('Total income', pl.total_income_cents),
  ];
  if (pl.cogs_lines.some((l) => l.cents !== 0)) {
    rows.push(sectionRow('Cost of goods sold'), ...lineRows(pl.cogs_lines), totalRow('Total cost of goods', pl.total_cogs_cents),
      totalRow('Gross profit', pl.gross_profit_cents));
  }
  rows.push(sectionRow('Operating expenses'),
    ...(pl.opex_lines.length ? lineRows(pl.opex_lines) : [h('tr', {}, h('td', { colspan: '2', class: 'muted', text: 'No expenses in this period.' }))]),
    totalRow('Total operating expenses', pl.total_opex_cents),
    totalRow('Net income', pl.net_income_cents, 'grand'));
  body.append(
    h('div', { class: 'summary-tiles' }, tile('Income', pl.total_income_cents), tile('Expenses', pl.total_cogs_cents + pl.total_opex_cents), tile('Net income', pl.net_income_cents)),
    card({ id: 'pl-title', title: `Profit and loss, ${pl.period.from} to ${pl.period.to}`, actions: downloads('pl', params) },
      statementTable('Profit and loss', rows)));
}

async function asOfStatement(root, body, msg, ctx, query, tab) {
  const asOf = input({ type: 'date', name: 'as_of', value: query.get('as_of') || todayIso() });
  const form = h('form', { class: 'toolbar', 'aria-label': 'Date' }, field('As of', asOf),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Show' })));
  onSubmit(form, { message: msg }, () => ctx.navigate('statements', [tab], { as_of: asOf.value }));
  root.append(form, msg, body);
  const params = { as_of: asOf.value };
  const r = await attempt(msg, get(withQuery(`/api/reports/${tab}`, params)));
  if (!r) return;
  if (tab === 'balance-sheet') {
    const section = (title, lines, totalLabel, total) => [sectionRow(title),
      ...(lines.length ? lineRows(lines) : [h('tr', {}, h('td', { colspan: '2', class: 'muted', text: 'Nothing here yet.' }))]),
      totalRow(totalLabel, total)];
    const rows = [
      ...section('Assets', r.asset_lines, 'Total assets', r.total_assets_cents),
      ...section('Liabilities', r.liability_lines, 'Total liabilities', r.total_liabilities_cents),
      ...section('Equity', r.equity_lines, 'Total equity', r.total_equity_cents),
      totalRow('Total liabilities and equity', r.total_liabilities_and_equity_cents, 'grand'),
    ];
    body.append(card({ id: 'bs-title', title: `Balance sheet as of ${r.as_of}`, actions: downloads('balance-sheet', params) },
      balanceNote(r.balanced, r.imbalance_cents),
      statementTable('Balance sheet', rows)));
    return;
  }
  const hideZero = h('input', { type: 'checkbox', id: 'tb-hide-zero', checked: true });
  const tableSlot = h('div');
  const drawTb = () => {
    const shown = r.rows.filter((row) => row.balance_cents !== 0 || !hideZero.checked);
    tableSlot.replaceChildren(h('div', { class: 'table-wrap' }, h('table', { class: 'data statement', 'aria-label': 'Trial balance' },
      h('thead', {}, h('tr', {}, ...['Code', 'Account', 'Debit', 'Credit'].map((c, i) => h('th', { scope: 'col', class: i > 1 ? 'num' : null, text: c })))),
      h('tbody', {}, shown.map((row) => h('tr', { class: 'indent' },
        h('td', { text: row.code }), h('td', { text: row.name + (row.is_active ? '' : ' (archived)') }),
        h('td', { class: 'num' }, row.balance_cents >= 0 ? moneyNode(row.balance_cents) : ''),
        h('td', { class: 'num' }, row.balance_cents < 0 ? moneyNode(-row.balance_cents) : '')))),
      h('tfoot', {}, h('tr', {}, h('td', {}), h('td', { text: 'Totals' }),
        h('td', { class: 'num' }, moneyNode(r.total_debits_cents)), h('td', { class: 'num' }, moneyNode(r.total_credits_cents)))))));
  };
  hideZero.addEventListener('change', drawTb);
  drawTb();
  body.append(card({ id: 'tb-title', title: `Trial balance as of ${r.as_of}`, actions: downloads('trial-balance', params) },
    balanceNote(r.balanced, r.total_debits_cents - r.total_credits_cents),
    checkLabel(hideZero, 'Hide accounts with a zero balance'),
    tableSlot));
}

function balanceNote(balanced, diff) {
  return balanced
    ? h('p', {}, h('span', { class: 'badge ok', text: 'Balanced' }))
    : h('p', {}, h('span', { class: 'badge bad', text: 'Out of balance' }), ' by ', moneyNode(Math.abs(diff)));
}
