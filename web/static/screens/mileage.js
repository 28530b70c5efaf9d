// The mileage log: business trips with their deductible amount at the
// standard rate of their date (or the owner's own rate), the list with date
// filters and the totals of the trips shown.
import { get, post, withQuery } from '../lib/api.js';
import { money, moneyNode, todayIso } from '../lib/format.js';
import { attempt, onSubmit, moneyInput, readMoney } from '../lib/forms.js';
import { dateRange, liveRegion, pager } from '../lib/lists.js';
import { h, input, field, select, messageArea, table, screenHeader, card } from '../lib/ui.js';

const PAGE = 50;
const PURPOSES = [['business', 'Business (general)'], ['event', 'Event or market'], ['project', 'Project'],
  ['supply_run', 'Supply run'], ['client_meeting', 'Client meeting'], ['bank_post_office', 'Bank or post office'], ['other', 'Other']];
const PURPOSE_LABEL = Object.fromEntries(PURPOSES);

/** "62.5¢ a mile" for a rate in (possibly fractional) cents. */
const rateText = (cents) => `${Number(cents).toLocaleString('en-US', { maximumFractionDigits: 1 })}¢ a mile`;

/** "1,234.5" for a number of miles. */
const milesText = (miles) => Number(miles).toLocaleString('en-US', { maximumFractionDigits: 2 });

export async function render(root, ctx, { query }) {
  const msg = messageArea();
  const range = dateRange(query);
  const offset = Math.max(0, Number(query.get('offset')) || 0);
  const filter = h('form', { class: 'toolbar', 'aria-label': 'Filter trips' },
    range.fields,
    h('div', { class: 'actions' },
      h('button', { type: 'submit', class: 'secondary', text: 'Show' }),
      h('button', { type: 'button', class: 'secondary', text: 'Clear dates', onclick: () => ctx.navigate('mileage', []) })));
  onSubmit(filter, { message: msg }, () => {
    range.check();
    ctx.navigate('mileage', [], range.params());
  });

  const totals = h('p', { class: 'muted', id: 'mileage-totals' });
  const list = liveRegion(msg, () => get(withQuery('/api/compliance/mileage', { ...range.params(), limit: PAGE, offset })), (res) => {
    const n = res.mileage_logs.length;
    totals.replaceChildren(n
      ? `Shown: ${n} ${n === 1 ? 'trip' : 'trips'} · ${milesText(res.visible_total_miles)} miles · ${money(res.visible_total_deductible_cents)} deductible`
      : '');
    if (!n) return h('p', { class: 'empty', text: range.isSet() ? 'No trips in these dates.' : 'No trips logged yet. Log one below.' });
    return [table(['Date', 'Trip', ['Miles', 'num'], ['Miles × rate', 'num'], ['Parking and tolls', 'num'], ['Deductible', 'num']],
      res.mileage_logs.map(tripRow), { stack: true }),
    res.total > n || res.offset > 0 ? pager({ offset: res.offset, size: PAGE, count: n, total: res.total, noun: 'Trips',
      previous: '← Newer', next: 'Older →', go: (o) => ctx.navigate('mileage', [], { ...range.params(), offset: o || '' }) }) : null];
  });

  root.append(
    screenHeader({ title: 'Mileage', intro: 'Business trips by car, for your taxes. Each trip is worth the IRS standard mileage rate of its date, plus parking and tolls. Nothing here changes your books.' }),
    msg, filter, h('section', { class: 'card', 'aria-label': 'Trips' }, totals, list),
    newTripCard(list.reload));
  await list.reload();
}

function tripRow(t) {
  const route = [t.start_location, t.end_location].filter(Boolean).join(' → ');
  return h('tr', {},
    h('td', { class: 'num', text: t.trip_date }),
    h('td', {}, h('strong', { text: t.business_purpose || PURPOSE_LABEL[t.purpose] || t.purpose }),
      h('div', { class: 'muted', text: [t.business_purpose ? PURPOSE_LABEL[t.purpose] || t.purpose : '', route].filter(Boolean).join(' · ') }),
      t.notes ? h('div', { class: 'muted', text: t.notes }) : null),
    h('td', { class: 'num', text: milesText(t.miles) }),
    h('td', { class: 'num' }, moneyNode(t.deductible_cents)),
    h('td', { class: 'num' }, t.parking_tolls_cents ? moneyNode(t.parking_tolls_cents) : '—'),
    h('td', { class: 'num' }, h('strong', {}, moneyNode(t.total_deductible_cents))));
}

function newTripCard(reload) {
  const date = input({ type: 'date', name: 'trip_date', value: todayIso() });
  const miles = input({ name: 'miles', inputmode: 'decimal', placeholder: '0' });
  const purpose = select(PURPOSES, { name: 'purpose' });
  const from = input({ name: 'start_location' });
  const to = input({ name: 'end_location' });
  const why = input({ name: 'business_purpose', placeholder: 'Picked up clay from the supplier' });
  const parking = moneyInput({ name: 'parking_tolls' });
  const rate = moneyInput({ name: 'rate', placeholder: 'Standard' });
  const notes = input({ name: 'notes' });
  const standard = h('p', { class: 'muted', id: 'standard-rate', 'aria-live': 'polite' });
  const result = messageArea();

  // The standard rate of the chosen date, as the service knows it.
  let asked = 0;
  const showRate = async () => {
    const mine = ++asked;
    if (!date.value) {
      standard.textContent = '';
      return;
    }
    const res = await attempt(result, get(withQuery('/api/compliance/mileage-rate', { date: date.value })));
    if (res && mine === asked) standard.textContent = `Standard rate on ${res.date}: ${rateText(res.rate_cents)}.`;
  };
  date.addEventListener('change', showRate);

  const form = h('form', { novalidate: true },
    h('div', { class: 'grid' },
      field('Date', date, { required: true }), field('Miles', miles, { required: true }),
      field('From', from), field('To', to), field('Kind of trip', purpose),
      field('Parking and tolls ($)', parking), field('Own rate ($ a mile)', rate, { hint: 'Leave empty to use the standard rate.' }),
      field('Notes', notes), field('Business purpose', why, { wide: true })),
    standard,
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Log trip' })), result);
  onSubmit(form, {
    message: result,
    busyText: 'Logging…',
    fields: [[/miles/, miles], [/^trip_date/, date], [/^purpose/, purpose], [/^rate/, rate], [/^parking_tolls/, parking]],
  }, async () => {
    const parkingCents = readMoney(parking, { nonNegative: 'parking_tolls cannot be negative.' });
    const rateCents = readMoney(rate, { nonNegative: 'rate cannot be negative.' });
    const body = {
      trip_date: date.value, miles: miles.value, purpose: purpose.value, start_location: from.value, end_location: to.value,
      business_purpose: why.value, parking_tolls_cents: parkingCents ?? 0, notes: notes.value,
    };
    if (rateCents !== null) body.rate_cents = rateCents;
    const t = await post('/api/compliance/mileage', body);
    form.reset();
    date.value = t.trip_date;
    await reload();
    result.ok(`Logged ${milesText(t.miles)} miles on ${t.trip_date}: ${money(t.total_deductible_cents)} deductible.`);
  });
  showRate();
  return card({ id: 'new-trip', title: 'Log a trip' }, form);
}
