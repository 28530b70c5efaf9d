// Taxes: the sales-tax worksheet of a period with its adjustments and
// downloads (worksheet CSV and PDF, deductible expenses with or without the
// ledger's postings), and the Schedule C figures of a year.
import { get, post, withQuery } from '../lib/api.js';
import { centsToDollarsText, money, moneyNode, periodStart, todayIso } from '../lib/format.js';
import { attempt, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { dateRange } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, downloadLink, screenHeader, card } from '../lib/ui.js';

const DIRECTIONS = [['owed', 'Additional tax owed'], ['credit', 'Credit']];
const TAX_TYPES = [['sales_tax', 'Sales tax'], ['use_tax', 'Use tax']];
const labelOf = (pairs, key) => pairs.find(([k]) => k === key)?.[1] || key;

export async function render(root, ctx, { query }) {
  const msg = messageArea();
  root.append(screenHeader({ title: 'Taxes', intro: 'The sales-tax worksheet for a period and the Schedule C figures for a year.' }));
  const range = dateRange(query, { from: periodStart('quarter'), to: todayIso() });
  const form = h('form', { class: 'toolbar', 'aria-label': 'Period' }, range.fields,
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Show' })));
  onSubmit(form, { message: msg }, () => {
    range.check();
    ctx.navigate('taxes', [], { ...range.params(), year: query.get('year') || '' });
  });
  root.append(form, msg);
  const params = range.params();
  const worksheet = await attempt(msg, get(withQuery('/api/reports/tax', params)));
  if (worksheet) {
    root.append(worksheetCard(worksheet, params),
      adjustmentsCard(worksheet, () => ctx.navigate('taxes', [], { ...params, year: query.get('year') || '' })));
  }
  root.append(await scheduleCCard(ctx, query, params));
}

function worksheetCard(w, params) {
  const rows = w.worksheet_lines.map((l) => h('tr', { class: l.line === 'H' ? 'grand' : (l.line === 'G' ? 'muted' : null) },
    h('td', { text: l.line }), h('td', { text: l.label }), h('td', { class: 'num' }, moneyNode(l.cents))));
  const actions = h('div', { class: 'actions' },
    downloadLink(withQuery('/api/reports/tax.csv', params), 'Worksheet CSV'),
    downloadLink(withQuery('/api/reports/tax.pdf', params), 'Worksheet PDF'),
    downloadLink(withQuery('/api/reports/deductible-expenses.csv', params), 'Deductible expenses CSV'),
    downloadLink(withQuery('/api/reports/deductible-expenses.csv', { ...params, include_ledger: '1' }), 'Deductible expenses with ledger CSV'));
  const worksheet = table(['Line', 'Description', ['Amount', 'num']], rows);
  worksheet.querySelector('table').setAttribute('aria-label', 'Sales tax worksheet');
  return card({ id: 'tax-worksheet-title', title: `Sales tax worksheet, ${w.period.from} to ${w.period.to}`, actions },
    worksheet, h('p', { class: 'muted', text: 'Line G is for your records only; it is not part of the total due.' }));
}

function adjustmentsCard(w, reload) {
  const list = w.adjustment_detail.length
    ? table(['Date', 'Tax', 'Direction', 'Reason', ['Amount', 'num']], w.adjustment_detail.map((a) => h('tr', {},
      h('td', { text: a.date }), h('td', { text: labelOf(TAX_TYPES, a.tax_type) }), h('td', { text: labelOf(DIRECTIONS, a.direction) }),
      h('td', { text: a.reason }), h('td', { class: 'num' }, moneyNode(a.amount_cents)))), { stack: true })
    : h('p', { class: 'empty', text: 'No adjustments in this period.' });
  const controls = {
    adjustment_date: input({ type: 'date', name: 'adjustment_date', value: todayIso() }),
    tax_type: select(TAX_TYPES, { name: 'tax_type' }),
    direction: select(DIRECTIONS, { name: 'direction' }),
    amount: moneyInput({ name: 'amount' }),
    reason: input({ name: 'reason', placeholder: 'Why the tax changes' }),
  };
  const result = messageArea();
  const form = h('form', { novalidate: true, 'aria-label': 'Add an adjustment' },
    h('div', { class: 'grid' },
      field('Date', controls.adjustment_date, { required: true }),
      field('Tax', controls.tax_type),
      field('Direction', controls.direction),
      field('Amount', controls.amount, { required: true }),
      field('Reason', controls.reason, { required: true })),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Add adjustment' })), result);
  onSubmit(form, {
    message: result, busyText: 'Saving…',
    fields: [[/^Amount/, controls.amount], [/reason/, controls.reason], [/^adjustment_date/, controls.adjustment_date]],
  }, async () => {
    const cents = readMoney(controls.amount, { required: 'Amount must be greater than zero.', positive: 'Amount must be greater than zero.' });
    const body = Object.fromEntries(Object.entries(controls).map(([key, control]) => [key, control.value]));
    body.amount = centsToDollarsText(cents);
    const saved = await post('/api/reports/tax-adjustments', body);
    result.ok(`Added the ${labelOf(DIRECTIONS, saved.adjustment.direction).toLowerCase()} of ${money(saved.adjustment.amount_cents)} on ${saved.adjustment.date}.`);
    reload();
  });
  return card({ id: 'tax-adjustments-title', title: 'Adjustments' }, list, form);
}

async function scheduleCCard(ctx, query, params) {
  const msg = messageArea();
  const year = input({ type: 'number', name: 'year', min: '1000', max: '9999', value: query.get('year') || String(new Date().getFullYear()) });
  const form = h('form', { class: 'toolbar', 'aria-label': 'Tax year' }, field('Tax year', year),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'secondary', text: 'Show year' })));
  onSubmit(form, { message: msg }, () => ctx.navigate('taxes', [], { ...params, year: year.value }));
  const body = h('div');
  const c = await attempt(msg, get(withQuery('/api/reports/schedule-c', { year: year.value })));
  if (c) {
    const line = (label, cents, cls = null) => h('tr', { class: cls }, h('td', { text: label }), h('td', { class: 'num' }, moneyNode(cents)));
    const rows = [
      line('Gross receipts (Line 1)', c.line1_cents),
      line('Returns and allowances', c.line6_cents),
      line('Subtract returns (Line 3)', c.line3_cents, 'total'),
      line('Cost of goods sold (Line 4)', c.line4_cents),
      line('Gross profit (Line 5)', c.line5_cents, 'total'),
      line('Gross income (Line 7)', c.line7_cents, 'total'),
      ...c.expense_lines.map((e) => line(e.label, e.cents)),
      line('Total expenses (Line 28)', c.line28_cents, 'total'),
      line('Net profit (Line 31)', c.net_profit_cents, 'grand'),
    ];
    const t = table(['Schedule C line', ['Amount', 'num']], rows);
    t.querySelector('table').setAttribute('aria-label', 'Schedule C');
    body.append(t);
  }
  return card({ id: 'schedule-c-title', title: c ? `Schedule C, ${c.period.from} to ${c.period.to}` : 'Schedule C' }, form, msg, body);
}
