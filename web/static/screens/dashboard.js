// The home screen: the period's figures, where the money is now, stock
// warnings, the import queue, the newest entries and the bookkeeping problems
// that need attention (each with a link to the screen that fixes it), with
// charts of the last twelve months.
import { get, withQuery } from '../lib/api.js';
import { attempt } from '../lib/forms.js';
import { moneyNode, quantity } from '../lib/format.js';
import { barChart, lineChart } from '../lib/charts.js';
import { h, field, select, messageArea, table, screenHeader, card } from '../lib/ui.js';

const PERIODS = [['daily', 'Today'], ['weekly', 'This week'], ['monthly', 'This month'], ['quarterly', 'This quarter'],
  ['ytd', 'Year to date'], ['alltime', 'All time']];

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const monthLabel = (ym) => `${MONTHS[Number(ym.slice(5, 7)) - 1]} ${ym.slice(2, 4)}`;

/** A list of label → value pairs. */
const figures = (pairs) => h('dl', { class: 'figures' }, pairs.filter(Boolean).map(([label, value]) => h('div', { class: 'figure' },
  h('dt', { text: label }), h('dd', {}, value))));

export async function render(root, ctx, { query }) {
  const msg = messageArea();
  const chosen = PERIODS.some(([p]) => p === query.get('period')) ? query.get('period') : 'monthly';
  const period = select(PERIODS, { name: 'period', value: chosen });
  period.addEventListener('change', () => ctx.navigate('dashboard', [], { period: period.value }));
  const filter = h('form', { class: 'toolbar', 'aria-label': 'Choose the period' }, field('Period', period));
  filter.addEventListener('submit', (e) => e.preventDefault());
  const header = screenHeader({ title: 'Dashboard' });
  root.append(header, msg, filter);

  const data = await attempt(msg, () => Promise.all([
    get(withQuery('/api/dashboard', { period: chosen })), get('/api/dashboard/exceptions'), get('/api/dashboard/series')]));
  if (!data) return;
  const [d, ex, series] = data;
  header.heading.textContent = d.labels.dashboard;

  // A link to another screen when this profile has it, else plain text.
  const link = (id, text, q = {}) => (ctx.hasScreen(id)
    ? h('a', { href: `#/${id}${Object.keys(q).length ? `?${new URLSearchParams(q)}` : ''}`, text }) : h('span', { text }));

  const pos = d.position;
  root.append(
    card({ id: 'dash-period', title: `${PERIODS.find(([p]) => p === chosen)[1]} (${d.period_from} to ${d.period_to})` },
      figures([
        !d.is_personal && ['Sales', moneyNode(d.revenue_cents)],
        !d.is_personal && ['Cost of goods', moneyNode(d.cogs_cents)],
        !d.is_personal && ['Gross profit', moneyNode(d.gross_profit_cents)],
        !d.is_personal && ['Orders', String(d.order_count)],
        !d.is_personal && ['Giveaways at cost', moneyNode(d.promo_cost_cents)],
        [d.labels.revenue === 'Revenue' ? 'Money in' : d.labels.revenue, moneyNode(d.money_in_cents)],
        [d.labels.expenses === 'Expenses' ? 'Money out' : d.labels.expenses, moneyNode(d.money_out_cents)],
        [d.labels.net === 'Net' ? 'Net cash' : d.labels.net, moneyNode(d.net_cash_cents)],
      ])),
    card({ id: 'dash-position', title: 'Where the money is now' }, figures([
      ['Checking', moneyNode(pos.checking_cents)], ['Savings', moneyNode(pos.savings_cents)],
      ['Stripe', moneyNode(pos.stripe_cents)], ['Square', moneyNode(pos.square_cents)],
      ['PayPal', moneyNode(pos.paypal_cents)], ['Cash', moneyNode(pos.cash_cents)],
      ['Sales and use tax owed', moneyNode(pos.total_tax_liability_cents)],
      !d.is_personal && ['Inventory value', moneyNode(pos.inventory_value_cents)],
    ])),
    chartsCard(series),
    exceptionsCard(ex, d, link),
    d.is_personal ? personalCard(d.personal_dashboard) : stockCard(d, link),
    card({ id: 'dash-recent', title: 'Recent entries', actions: link('journal', 'New journal entry') },
      d.is_personal ? personalRecent(d.personal_dashboard) : recentTable(d.recent_activity)),
    h('p', { class: 'muted', text: `${d.ledger_txn_count} ledger entries · updated ${d.updated_at.replace('T', ' ')}` }));
}

function chartsCard(series) {
  const labels = series.months.map((m) => monthLabel(m.month));
  const range = `${labels[0]} to ${labels[labels.length - 1]}`;
  return card({ id: 'dash-charts', title: 'The last twelve months' },
    h('div', { class: 'chart-income' }, barChart({
      title: 'Income, expenses and net by month',
      desc: `Bars for each month from ${range}: income, expenses and their difference.`,
      labels,
      series: [
        { name: 'Income', values: series.months.map((m) => m.income_cents), color: '#2f855a' },
        { name: 'Expenses', values: series.months.map((m) => m.expenses_cents), color: '#c05621' },
        { name: 'Net', values: series.months.map((m) => m.net_cents), color: '#2b6cb0' },
      ],
    })),
    h('div', { class: 'chart-cash' }, lineChart({
      title: 'Cash balance at each month end',
      desc: `The balance of ${series.cash_accounts.join(', ') || 'the cash and bank accounts'} at the end of each month from ${range}.`,
      labels,
      name: 'Cash balance',
      values: series.months.map((m) => m.cash_balance_cents),
    })));
}

function exceptionsCard(ex, d, link) {
  const items = [];
  if (ex.stale_pending_imports) {
    items.push([`${ex.stale_pending_imports} imported row(s) waiting since before ${ex.stale_cutoff}.`, link('import', 'Review the import queue')]);
  } else if (d.pending_imports_count) {
    items.push([`${d.pending_imports_count} imported row(s) waiting to be reviewed.`, link('import', 'Review the import queue')]);
  }
  if (ex.negative_inventory_count) {
    items.push([`${ex.negative_inventory_count} product(s) below zero on hand: ${ex.negative_inventory_items.map((p) => `${p.sku} (${quantity(p.on_hand)})`).join(', ')}.`,
      link('products', 'Count and adjust stock')]);
  }
  if (ex.posted_missing_linked_transaction_count) {
    items.push([`${ex.posted_missing_linked_transaction_count} posted import row(s) lost their ledger entry.`, link('import', 'Open the import queue')]);
  }
  for (const row of ex.inventory_tie_out.rows.filter((r) => !r.ok)) {
    items.push([h('span', {}, `${row.account_name}: the ledger shows `, moneyNode(row.gl_cents), ', the records ', moneyNode(row.subledger_cents),
      ' (difference ', moneyNode(row.difference_cents), ').'), link('accounts', 'Check the account')]);
  }
  return card({ id: 'dash-exceptions', title: 'Needs attention' }, items.length
    ? h('ul', { class: 'exceptions' }, items.map(([text, action]) => h('li', {}, text, ' ', action)))
    : h('p', { class: 'empty', text: 'Nothing needs attention: the import queue is current and the inventory ties out.' }));
}

function stockCard(d, link) {
  const rows = (items, badge) => items.map((p) => h('tr', {},
    h('td', { text: p.sku }), h('td', { text: p.name }), h('td', { class: 'num', text: quantity(p.on_hand) }),
    h('td', { class: 'num', text: p.reorder_point == null ? '—' : quantity(p.reorder_point) }),
    h('td', {}, h('span', { class: `badge ${badge === 'Out' ? 'bad' : 'warn'}`, text: badge === 'Out' ? 'Out of stock' : 'Low' }))));
  const list = [...rows(d.out_of_stock_items, 'Out'), ...rows(d.low_stock_items, 'Low')];
  return card({ id: 'dash-stock', title: 'Stock', actions: link('products', 'Products') },
    figures([['Active products', String(d.product_count)], ['Low stock', String(d.low_stock_count)],
      ['Out of stock', String(d.out_of_stock_count)], ['Materials', String(d.materials_count)],
      ['Products with a bill of materials', String(d.costed_product_count)], ['Import queue', String(d.pending_imports_count)]]),
    list.length ? table(['SKU', 'Product', ['On hand', 'num'], ['Reorder at', 'num'], 'Status'], list, { caption: 'Products to restock', stack: true })
      : h('p', { class: 'empty', text: 'No product is low or out of stock.' }));
}

function recentTable(entries) {
  if (!entries.length) return h('p', { class: 'empty', text: 'No ledger entries yet.' });
  return table(['Date', 'Description', 'From', ['Amount', 'num']], entries.map((e) => h('tr', {},
    h('td', { text: e.date }), h('td', { text: e.description }), h('td', { text: e.source }),
    h('td', { class: 'num' }, moneyNode(e.amount_cents)))), { stack: true });
}

function personalRecent(p) {
  if (!p || p.degraded || !p.recent_activity.length) return h('p', { class: 'empty', text: 'No activity yet.' });
  return table(['Date', 'Description', ['Amount', 'num']], p.recent_activity.map((e) => h('tr', {},
    h('td', { text: e.date }), h('td', { text: e.description }), h('td', { class: 'num' }, moneyNode(e.cents)))), { stack: true });
}

function personalCard(p) {
  if (!p || p.degraded) return card({ id: 'dash-spending', title: 'Spending' }, h('p', { class: 'empty', text: 'Spending details are not available right now.' }));
  return card({ id: 'dash-spending', title: 'Spending' },
    h('ul', { class: 'exceptions' }, p.attention.map((a) => h('li', {}, h('strong', { text: a.title }), ' ', a.detail))),
    p.categories?.length || p.category_breakdown.categories.length
      ? table(['Category', ['Amount', 'num'], ['Share', 'num']], p.category_breakdown.categories.map((c) => h('tr', {},
        h('td', { text: c.label }), h('td', { class: 'num' }, moneyNode(c.cents)), h('td', { class: 'num', text: `${c.pct}%` }))),
      { caption: 'Spending by category' })
      : h('p', { class: 'empty', text: 'No spending in this period.' }));
}
