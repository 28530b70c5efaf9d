// Pellix market sales: the phone side of field capture. It keeps the event's
// load pack and the records of each selling day in localStorage, so nothing
// recorded is lost to a reload, a closed tab or a dropped connection; the
// records are cleared only once the service confirms the import.
'use strict';

const PACK_KEY = 'pellix.capture.pack';
const RECORDS_KEY = 'pellix.capture.records';
const SUMMARY_KEY = 'pellix.capture.last_summary';
// The days whose sales and comps Pellix has taken, per event: it takes one
// set of each per day, so the phone warns before recording more.
const SENT_KEY = 'pellix.capture.sent_days';
// The selling day chosen in this tab: kept over a reload, today in a new tab.
const DAY_KEY = 'pellix.capture.day';

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- money

/** Cents as dollars with two decimals: 123456 → "$1,234.56", -500 → "−$5.00". */
function dollars(cents) {
  const n = Math.round(Number(cents) || 0);
  const abs = Math.abs(n);
  const whole = String(Math.floor(abs / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `${n < 0 ? '−' : ''}$${whole}.${String(abs % 100).padStart(2, '0')}`;
}

/** Cents as the plain text a money field shows: 2400 → "24.00". */
function plainDollars(cents) {
  return `${Math.floor(cents / 100)}.${String(cents % 100).padStart(2, '0')}`;
}

/**
 * Reads a typed dollar amount exactly (no floating point): "24", "24.5",
 * "$1,024.50" → cents; null when it is not an amount with at most two decimals.
 */
function parseCents(text) {
  const m = /^\$?\s*(\d{1,3}(?:,\d{3})+|\d+)?(?:\.(\d{0,2}))?$/.exec(String(text).trim());
  if (!m || (m[1] === undefined && !m[2])) return null;
  const whole = Number((m[1] || '0').replace(/,/g, ''));
  const frac = Number((m[2] || '').padEnd(2, '0'));
  const cents = whole * 100 + frac;
  return Number.isSafeInteger(cents) ? cents : null;
}

// Tax follows the import's rules so the phone shows what the books will get:
// "inclusive" takes the tax out of each taxable unit price, "add" puts it on
// top of the taxable gross, anything else has none. The rate is held as an
// integer of millionths of a unit (6.5 % → 65000) and divisions round an
// exact half to the even cent, all in BigInt so no cent is lost to floats.
function rateMillionths(ratePct) {
  const n = Number(ratePct);
  return Number.isFinite(n) && n > 0 ? BigInt(Math.round(n * 10000)) : 0n;
}

function divideHalfEven(num, den) {
  let q = num / den;
  const r2 = (num % den) * 2n;
  if (r2 > den || (r2 === den && q % 2n === 1n)) q += 1n;
  return q;
}

/** The day's figures: gross, tax and what the customers paid (all cash). */
function saleTotals(sales, tax) {
  const mode = String((tax && tax.mode) || 'inclusive').toLowerCase();
  const rate = rateMillionths(tax && tax.rate_pct);
  const million = 1000000n;
  let gross = 0n;
  let subtotal = 0n;
  let taxableGross = 0n;
  for (const s of sales) {
    const price = BigInt(s.price_cents);
    const qty = BigInt(s.qty);
    gross += price * qty;
    let unitNet = price;
    if (mode === 'inclusive' && s.taxable && price > 0n) unitNet = divideHalfEven(price * million, million + rate);
    subtotal += unitNet * qty;
    if (s.taxable) taxableGross += price * qty;
  }
  let taxCents = 0n;
  if (mode === 'inclusive') taxCents = gross - subtotal;
  else if (mode === 'add') taxCents = divideHalfEven(taxableGross * rate, million);
  const paid = mode === 'inclusive' ? gross : subtotal + taxCents;
  return { gross: Number(gross), tax: Number(taxCents), paid: Number(paid), mode };
}

// ---------------------------------------------------------------- storage

function readJson(key) {
  try {
    const text = localStorage.getItem(key);
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

/** Writes or throws: a record the phone could not keep must not look kept. */
function writeJson(key, value) {
  if (value === null) localStorage.removeItem(key);
  else localStorage.setItem(key, JSON.stringify(value));
}

function newPackId() {
  if (crypto.randomUUID) return crypto.randomUUID();
  // Pages reached over plain http on the network have no randomUUID.
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function emptyRecords(eventId) {
  // `tried`, `sales_days_in` and `comp_days_in` remember what earlier
  // answers for this pack id said went in (see noteTry).
  return { event_id: eventId, pack_id: newPackId(), days: {}, mileage: [], cash_out: [], tried: false, sales_days_in: [], comp_days_in: [] };
}

/** A short id per record, so an answer clears exactly what was sent. */
function newUid() {
  return newPackId().slice(0, 13);
}

function hasRecords(r) {
  if (!r) return false;
  return r.mileage.length > 0 || r.cash_out.length > 0
    || Object.values(r.days).some((d) => d.sales.length > 0 || d.comps.length > 0);
}

const state = {
  pack: readJson(PACK_KEY),
  records: readJson(RECORDS_KEY),
  day: savedDay() || todayIso(),
  sending: false,
};

/**
 * Applies `change` to a copy of the records and stores it; the screen only
 * shows the change once it is stored. Returns false (and says so) otherwise.
 */
function changeRecords(change) {
  const next = structuredClone(state.records && state.records.event_id === state.pack.event.id
    ? state.records : emptyRecords(state.pack.event.id));
  change(next);
  try {
    writeJson(RECORDS_KEY, next);
  } catch (e) {
    flash(`This phone could not store the record (${e.name}). Free some space and try again.`, 'bad');
    return false;
  }
  state.records = next;
  return true;
}

function dayRecords(records, date) {
  if (!records.days[date]) records.days[date] = { sales: [], comps: [] };
  return records.days[date];
}

// ---------------------------------------------------------------- dates

function savedDay() {
  try {
    const d = sessionStorage.getItem(DAY_KEY);
    return d && /^\d{4}-\d{2}-\d{2}$/.test(d) ? d : null;
  } catch {
    return null;
  }
}

function todayIso() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

// ---------------------------------------------------------------- the pack

/** The problem with a load pack, or null when it can be used. */
function packProblem(pack) {
  if (!pack || typeof pack !== 'object' || pack.pack_type !== 'event_load') return 'This is not a Pellix event load pack.';
  if (pack.schema_version !== 1) return 'This load pack comes from a different version of Pellix.';
  if (!pack.event || !Number.isInteger(pack.event.id) || pack.event.id <= 0) return 'The load pack names no event.';
  if (!Array.isArray(pack.inventory)) return 'The load pack has no catalogue.';
  return null;
}

/** Stores a load pack; refuses one for another event while records are unsent. */
function usePack(pack, source) {
  const problem = packProblem(pack);
  if (problem) return problem;
  if (hasRecords(state.records) && state.records.event_id !== pack.event.id) {
    return 'This phone still holds unsent records for another event. Send them or save them as a file first.';
  }
  try {
    writeJson(PACK_KEY, pack);
  } catch (e) {
    return `This phone could not store the pack (${e.name}).`;
  }
  state.pack = pack;
  if (state.records && state.records.event_id !== pack.event.id) {
    writeJson(RECORDS_KEY, null);
    state.records = null;
  }
  $('event-id').value = String(pack.event.id);
  $('pack-section').open = false;
  flash(`Loaded ${pack.event.name || `event ${pack.event.id}`} ${source}: ${pack.inventory.length} item${pack.inventory.length === 1 ? '' : 's'}.`, 'ok');
  render();
  return null;
}

async function loadPackFromService(eventId) {
  let res;
  try {
    res = await fetch(`/api/events/${eventId}/load-pack.json`, { cache: 'no-store' });
  } catch {
    return 'Pellix cannot be reached. Connect to it, or open a pack file.';
  }
  let body = null;
  try {
    body = await res.json();
  } catch {
    return `Pellix did not answer with a load pack (status ${res.status}).`;
  }
  if (!res.ok) return (body && body.error) || `Pellix refused the pack (status ${res.status}).`;
  return usePack(body, 'from Pellix');
}

// ---------------------------------------------------------------- results

/** The pack's tax rule; a pack without one is taken as no tax inside the prices. */
function packTax() {
  const t = state.pack.tax || {};
  return { mode: String(t.mode || 'inclusive'), rate_pct: Number(t.rate_pct) || 0 };
}

/** The results pack of the stored records; `uids` name the records it carries. */
function resultsPack() {
  const r = state.records;
  const dates = Object.keys(r.days).filter((d) => r.days[d].sales.length || r.days[d].comps.length).sort();
  return {
    uids: r.mileage.map((t) => t.uid).concat(r.cash_out.map((c) => c.uid)),
    pack_type: 'event_results',
    pack_id: r.pack_id,
    event_id: r.event_id,
    tax: { mode: packTax().mode, rate_pct: packTax().rate_pct },
    days: dates.map((date) => ({
      date,
      uids: r.days[date].sales.map((s) => s.uid).concat(r.days[date].comps.map((c) => c.uid)),
      sales: r.days[date].sales.map((s) => ({ product_id: s.product_id, qty: s.qty, price_cents: s.price_cents, taxable: s.taxable })),
      comps: r.days[date].comps.map((c) => ({ product_id: c.product_id, qty: c.qty, reason: c.reason })),
    })),
    mileage: r.mileage.map((t) => ({
      date: t.date, miles: t.miles, is_round_trip: t.is_round_trip, destination: t.destination, purpose: t.purpose, notes: t.notes,
    })),
    cash_out: r.cash_out.map((c) => ({ date: c.date, amount_cents: c.amount_cents, category: c.category, note: c.note })),
  };
}

/** The pack as Pellix reads it, without the phone's own record ids. */
function stripUids(pack) {
  const { uids, ...rest } = pack;
  return { ...rest, days: pack.days.map(({ uids: dayUids, ...day }) => day) };
}

function summaryNode(summary, heading) {
  const box = document.createElement('div');
  box.className = `summary ${summary.ok || summary.already_imported ? 'ok' : 'bad'}`;
  const h = document.createElement('h3');
  h.textContent = heading;
  box.append(h);
  const list = document.createElement('ul');
  const line = (text) => { const li = document.createElement('li'); li.textContent = text; list.append(li); };
  line(`Orders created: ${summary.orders_created ?? 0}`);
  if (summary.cash_sales_cents !== undefined) line(`Cash sales: ${dollars(summary.cash_sales_cents)}`);
  if (typeof summary.tax_collected === 'number') line(`Tax collected: ${dollars(Math.round(summary.tax_collected * 100))}`);
  line(`Comps: ${summary.comps_units ?? 0} units · Trips: ${summary.mileage_entries ?? 0} · Cash outs: ${summary.cash_out_entries ?? 0}`);
  box.append(list);
  for (const [key, title] of [['skipped', 'Skipped'], ['errors', 'Errors']]) {
    const items = Array.isArray(summary[key]) ? summary[key] : [];
    if (!items.length) continue;
    const sub = document.createElement('h4');
    sub.textContent = `${title} (${items.length})`;
    const ul = document.createElement('ul');
    ul.className = key;
    for (const text of items) { const li = document.createElement('li'); li.textContent = String(text); ul.append(li); }
    box.append(sub, ul);
  }
  return box;
}

function showSendResult(text, kind, summary) {
  const out = $('send-result');
  out.replaceChildren();
  const p = document.createElement('p');
  p.className = `message ${kind}`;
  p.textContent = text;
  out.append(p);
  if (summary) out.append(summaryNode(summary, summary.already_imported ? 'Already imported' : 'Import summary'));
}

/** The days of the loaded event whose sales and comps Pellix already has. */
function sentDays() {
  const sent = readJson(SENT_KEY);
  return sent && state.pack && sent.event_id === state.pack.event.id ? sent : { sales: [], comps: [] };
}

/** The skipped texts of a summary, read back into what they name. */
function readSkipped(summary) {
  const out = { sales: new Set(), comps: new Set(), trips: new Set(), cash: new Set() };
  for (const text of Array.isArray(summary.skipped) ? summary.skipped : []) {
    let m;
    if ((m = /^sales (\S+) \(already imported\)$/.exec(text))) out.sales.add(m[1]);
    else if ((m = /^comps (\S+) \(already imported\)$/.exec(text))) out.comps.add(m[1]);
    else if ((m = /^mileage (\S+) (.*) \(already logged\)$/.exec(text))) out.trips.add(`${m[1]} ${m[2]}`);
    else if ((m = /^cash-out (\S+) \$(\S+) \(already logged\)$/.exec(text))) out.cash.add(`${m[1]} ${m[2]}`);
  }
  return out;
}

/**
 * Pellix skips a day's sales or comps when it already holds some for that
 * day, and a trip or cash out when it holds one alike: right when this pack
 * went in on an earlier try, but a loss when they came from another send.
 * Returns the uids of the sent records Pellix skipped for another send's
 * sake, which must stay on the phone.
 */
function notTaken(records, pack, summary) {
  const skipped = readSkipped(summary);
  const keep = new Set();
  for (const day of pack.days) {
    const mine = records.days[day.date] || { sales: [], comps: [] };
    if (skipped.sales.has(day.date) && !records.sales_days_in.includes(day.date)) {
      for (const s of mine.sales) if (day.uids.includes(s.uid)) keep.add(s.uid);
    }
    if (skipped.comps.has(day.date) && !records.comp_days_in.includes(day.date)) {
      for (const c of mine.comps) if (day.uids.includes(c.uid)) keep.add(c.uid);
    }
  }
  // Without an earlier try of this pack, nothing of it can be in the books yet.
  if (!records.tried) {
    for (const t of records.mileage) if (pack.uids.includes(t.uid) && skipped.trips.has(`${t.date} ${t.destination}`)) keep.add(t.uid);
    for (const c of records.cash_out) {
      if (pack.uids.includes(c.uid) && skipped.cash.has(`${c.date} ${plainDollars(c.amount_cents)}`)) keep.add(c.uid);
    }
  }
  return keep;
}

/** What one answer of Pellix says went in, kept with the records for a later try. */
function noteTry(records, pack, summary) {
  records.tried = true;
  for (const o of Array.isArray(summary.orders) ? summary.orders : []) {
    if (o && o.date && !records.sales_days_in.includes(o.date)) records.sales_days_in.push(o.date);
  }
  const errors = Array.isArray(summary.errors) ? summary.errors : [];
  const skipped = readSkipped(summary);
  for (const day of pack.days) {
    if (!day.comps.length || skipped.comps.has(day.date) || records.comp_days_in.includes(day.date)) continue;
    if (!errors.some((e) => String(e).startsWith(`Comp on ${day.date}:`))) records.comp_days_in.push(day.date);
  }
}

function forEachRecord(records, fn) {
  for (const day of Object.values(records.days)) { day.sales.forEach(fn); day.comps.forEach(fn); }
  records.mileage.forEach(fn);
  records.cash_out.forEach(fn);
}

/** Keeps only the records whose uid `keepUid` accepts, under a new pack id. */
function filterRecords(records, keepUid) {
  const rest = emptyRecords(records.event_id);
  for (const [date, day] of Object.entries(records.days)) {
    const sales = day.sales.filter((s) => keepUid(s.uid));
    const comps = day.comps.filter((c) => keepUid(c.uid));
    if (sales.length || comps.length) rest.days[date] = { sales, comps };
  }
  rest.mileage = records.mileage.filter((t) => keepUid(t.uid));
  rest.cash_out = records.cash_out.filter((c) => keepUid(c.uid));
  return hasRecords(rest) ? rest : null;
}

async function sendResults() {
  if (state.sending || !hasRecords(state.records)) return;
  state.sending = true;
  flash('');
  render();
  const pack = resultsPack();
  const wire = stripUids(pack);
  try {
    let res;
    try {
      res = await fetch('/api/events/import-results', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(wire), cache: 'no-store',
      });
    } catch {
      showSendResult('Pellix cannot be reached. Your records stay on this phone: send again later, or save them as a file.', 'bad');
      return;
    }
    let body = null;
    try { body = await res.json(); } catch { body = null; }
    if (!res.ok || !body || typeof body !== 'object') {
      const why = (body && body.error) || `status ${res.status}.`;
      showSendResult(`Pellix did not import the results: ${why} Your records stay on this phone.`, 'bad');
      return;
    }
    if (!state.records || state.records.pack_id !== pack.pack_id) return;  // another tab took care of it
    const confirmed = body.ok === true || body.already_imported === true;
    let taken = null;
    let kept = new Set();
    if (confirmed && !body.already_imported) kept = notTaken(state.records, pack, body);
    const ok = changeRecords((n) => {
      noteTry(n, pack, body);
      if (!confirmed) return;
      taken = body.already_imported
        ? { sales: pack.days.filter((d) => d.sales.length).map((d) => d.date), comps: pack.days.filter((d) => d.comps.length).map((d) => d.date) }
        : { sales: n.sales_days_in.slice(), comps: n.comp_days_in.slice() };
      // Confirmed: the sent records go. What Pellix skipped for another
      // send's sake stays, and so does anything recorded during the send.
      const sent = new Set(pack.uids.concat(...pack.days.map((d) => d.uids)));
      const rest = filterRecords(n, (uid) => !sent.has(uid) || kept.has(uid));
      if (rest) forEachRecord(rest, (rec) => { if (kept.has(rec.uid)) rec.not_taken = true; });
      for (const k of Object.keys(n)) delete n[k];
      Object.assign(n, rest || emptyRecords(pack.event_id));
    });
    if (!ok) return;
    if (confirmed && !hasRecords(state.records)) {
      try { writeJson(RECORDS_KEY, null); state.records = null; } catch { /* an empty record set is as good */ }
    }
    if (!confirmed) {
      showSendResult('Pellix imported part of the results. Your records stay on this phone; fix the errors and send again (what went in is not imported twice).', 'bad', body);
      return;
    }
    try {
      writeJson(SUMMARY_KEY, body);
      const before = sentDays();
      writeJson(SENT_KEY, {
        event_id: pack.event_id,
        sales: [...new Set(before.sales.concat(taken.sales))].sort(),
        comps: [...new Set(before.comps.concat(taken.comps))].sort(),
      });
    } catch { /* only the summary and the warnings are lost */ }
    if (kept.size) {
      showSendResult(`Pellix imported the results but skipped ${kept.size} record${kept.size === 1 ? '' : 's'} because it already had records like them for the same day from an earlier send. They stay on this phone: enter them in Pellix by hand, then remove them here.`, 'bad', body);
    } else {
      showSendResult(body.already_imported ? 'Pellix had already imported these results; the phone is cleared.'
        : 'Pellix imported the results; the phone is cleared.', 'ok', body);
    }
    refreshPackQuietly();
  } finally {
    state.sending = false;
    render();
  }
}

/** After an import the stock has moved: fetch the pack again when Pellix is there. */
async function refreshPackQuietly() {
  const id = state.pack && state.pack.event.id;
  if (!id) return;
  try {
    const res = await fetch(`/api/events/${id}/load-pack.json`, { cache: 'no-store' });
    if (!res.ok) return;
    const pack = await res.json();
    if (packProblem(pack) || pack.event.id !== id) return;
    writeJson(PACK_KEY, pack);
    state.pack = pack;
    render();
  } catch { /* the old pack stays */ }
}

function saveAsFile() {
  if (!hasRecords(state.records)) return;
  const pack = stripUids(resultsPack());
  const blob = new Blob([JSON.stringify(pack, null, 2)], { type: 'application/json' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = `event-${pack.event_id}-results-${todayIso()}.json`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  flash('Saved the results as a file. The records stay on this phone until Pellix imports them.', 'ok');
}

// ---------------------------------------------------------------- screen

function flash(text, kind) {
  const f = $('flash');
  f.textContent = text;
  f.className = `flash ${kind || ''}`;
  f.hidden = !text;
}

function product(id) {
  return state.pack.inventory.find((p) => p.product_id === id);
}

/** Units of a product taken by the stored records (every day), for the stock shown. */
function unitsTaken(productId) {
  const r = state.records;
  if (!r || r.event_id !== state.pack.event.id) return 0;
  let n = 0;
  for (const day of Object.values(r.days)) {
    for (const s of day.sales) if (s.product_id === productId) n += s.qty;
    for (const c of day.comps) if (c.product_id === productId) n += c.qty;
  }
  return n;
}

function dayFigures() {
  const r = state.records && state.records.event_id === state.pack.event.id ? state.records : null;
  const day = (r && r.days[state.day]) || { sales: [], comps: [] };
  const t = saleTotals(day.sales, packTax());
  const comps = day.comps.reduce((n, c) => n + c.qty, 0);
  const cashOut = r ? r.cash_out.filter((c) => c.date === state.day).reduce((n, c) => n + c.amount_cents, 0) : 0;
  return { ...t, comps, cashOut, drawer: t.paid - cashOut };
}

function render() {
  const pack = state.pack;
  const loaded = Boolean(pack) && !packProblem(pack);
  for (const id of ['day-section', 'catalogue-section', 'records-section', 'trip-section', 'cash-section', 'send-section']) {
    $(id).hidden = !loaded;
  }
  if (!loaded) {
    $('event-line').textContent = 'No event loaded yet.';
    $('pack-section').open = true;
    return;
  }
  const ev = pack.event;
  $('event-line').textContent = [ev.name || `Event ${ev.id}`, ev.event_date, ev.location].filter(Boolean).join(' · ');
  $('day').value = state.day;

  const f = dayFigures();
  const set = (key, text) => { document.querySelector(`[data-total="${key}"]`).textContent = text; };
  set('gross', dollars(f.gross));
  set('tax', dollars(f.tax));
  set('comps', `${f.comps} unit${f.comps === 1 ? '' : 's'}`);
  set('cash_out', dollars(f.cashOut));
  set('drawer', dollars(f.drawer));
  $('tax-label').textContent = f.mode === 'add' ? 'Tax on top of sales' : f.mode === 'inclusive' ? 'Tax in sales' : 'Tax';

  renderCatalogue();
  renderRecords();

  const pending = state.records && state.records.event_id === ev.id ? state.records : null;
  const has = hasRecords(pending);
  $('pending-line').textContent = has ? describePending(pending) : 'Nothing waiting to be sent.';
  $('send').disabled = !has || state.sending;
  $('send').textContent = state.sending ? 'Sending…' : 'Send to Pellix';
  $('save-file').disabled = !has;
}

function describePending(r) {
  let sales = 0;
  let comps = 0;
  const days = Object.values(r.days);
  for (const d of days) { sales += d.sales.length; comps += d.comps.length; }
  const parts = [`${sales} sale${sales === 1 ? '' : 's'}`, `${comps} comp${comps === 1 ? '' : 's'}`,
    `${r.mileage.length} trip${r.mileage.length === 1 ? '' : 's'}`, `${r.cash_out.length} cash out${r.cash_out.length === 1 ? '' : 's'}`];
  return `Waiting to be sent: ${parts.join(', ')}.`;
}

function renderCatalogue() {
  const ul = $('catalogue');
  ul.replaceChildren();
  if (!state.pack.inventory.length) {
    const li = document.createElement('li');
    li.className = 'muted';
    li.textContent = 'The pack has no products for sale.';
    ul.append(li);
    return;
  }
  for (const p of state.pack.inventory) {
    const left = (Number(p.on_hand) || 0) - unitsTaken(p.product_id);
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `item${left <= 0 ? ' out' : ''}`;
    b.dataset.productId = String(p.product_id);
    const name = document.createElement('span');
    name.className = 'item-name';
    name.textContent = p.name;
    const price = document.createElement('span');
    price.className = 'item-price';
    price.textContent = dollars(p.price_cents);
    const stock = document.createElement('span');
    stock.className = 'item-stock';
    stock.textContent = `${left} left`;
    b.append(name, price, stock);
    b.setAttribute('aria-label', `${p.name}, ${dollars(p.price_cents)}, ${left} left`);
    b.addEventListener('click', () => openItem(p.product_id));
    li.append(b);
    ul.append(li);
  }
}

function recordItem(rec, text, onRemove, label) {
  const li = document.createElement('li');
  const span = document.createElement('span');
  span.textContent = text;
  if (rec.not_taken) {
    li.className = 'not-taken';
    const badge = document.createElement('strong');
    badge.className = 'badge';
    badge.textContent = 'Skipped by Pellix: enter by hand';
    span.append(document.createElement('br'), badge);
  }
  const rm = document.createElement('button');
  rm.type = 'button';
  rm.className = 'secondary remove';
  rm.textContent = 'Remove';
  rm.setAttribute('aria-label', `Remove ${label}`);
  // Two taps: a stray touch must not drop a sale.
  rm.addEventListener('click', () => {
    if (rm.dataset.armed) { onRemove(); return; }
    rm.dataset.armed = '1';
    rm.textContent = 'Tap again to remove';
    rm.classList.add('armed');
  });
  li.append(span, rm);
  return li;
}

function renderRecords() {
  const ul = $('records');
  ul.replaceChildren();
  const r = state.records && state.records.event_id === state.pack.event.id ? state.records : null;
  const date = state.day;
  const day = (r && r.days[date]) || { sales: [], comps: [] };
  const nameOf = (id) => (product(id) ? product(id).name : `Product ${id}`);
  const drop = (list, uid) => {
    const i = list.findIndex((x) => x.uid === uid);
    if (i >= 0) list.splice(i, 1);
  };
  day.sales.forEach((s) => {
    const what = `${s.qty} × ${nameOf(s.product_id)}`;
    ul.append(recordItem(s, `Sale: ${what} at ${dollars(s.price_cents)}${s.taxable ? '' : ' (not taxed)'} = ${dollars(s.qty * s.price_cents)}`,
      () => { if (changeRecords((n) => drop(n.days[date].sales, s.uid))) render(); }, `sale of ${what}`));
  });
  day.comps.forEach((c) => {
    const what = `${c.qty} × ${nameOf(c.product_id)}`;
    ul.append(recordItem(c, `Comp: ${what} (${c.reason})`,
      () => { if (changeRecords((n) => drop(n.days[date].comps, c.uid))) render(); }, `comp of ${what}`));
  });
  (r ? r.mileage : []).forEach((t) => {
    if (t.date !== date) return;
    const what = `${t.miles} mi${t.is_round_trip ? ' round trip' : ''} to ${t.destination || 'Event'}`;
    ul.append(recordItem(t, `Trip: ${what}`, () => { if (changeRecords((n) => drop(n.mileage, t.uid))) render(); }, `trip of ${what}`));
  });
  (r ? r.cash_out : []).forEach((c) => {
    if (c.date !== date) return;
    const what = `${dollars(c.amount_cents)}${c.category ? ` for ${c.category}` : ''}`;
    ul.append(recordItem(c, `Cash out: ${what}${c.note ? ` (${c.note})` : ''}`,
      () => { if (changeRecords((n) => drop(n.cash_out, c.uid))) render(); }, `cash out of ${what}`));
  });
  $('records-empty').hidden = ul.children.length > 0;
}

// ---------------------------------------------------------------- forms

function fieldError(el, text) {
  const box = el.closest('.field').querySelector('.field-error');
  box.textContent = text || '';
  box.hidden = !text;
  if (text) el.setAttribute('aria-invalid', 'true');
  else el.removeAttribute('aria-invalid');
  return !text;
}

let openProductId = null;

function openItem(productId) {
  const p = product(productId);
  if (!p) return;
  openProductId = productId;
  $('item-title').textContent = p.name;
  const left = (Number(p.on_hand) || 0) - unitsTaken(productId);
  $('item-stock').textContent = `${p.sku ? `${p.sku} · ` : ''}${dollars(p.price_cents)} · ${left} left${p.is_promo_item ? ' · promo item' : ''}`;
  $('item-qty').value = '1';
  $('item-price').value = plainDollars(Number(p.price_cents) || 0);
  const defaultTaxable = state.pack.tax && state.pack.tax.default_taxable !== undefined ? Boolean(state.pack.tax.default_taxable) : true;
  $('item-taxable').checked = p.taxable === undefined ? defaultTaxable : Boolean(p.taxable);
  $('item-reason').value = '';
  for (const el of [$('item-qty'), $('item-price'), $('item-reason')]) fieldError(el, '');
  updateItemWarning();
  $('item-dialog').showModal();
}

function updateItemWarning() {
  const p = product(openProductId);
  const qty = Number($('item-qty').value);
  const left = (Number(p.on_hand) || 0) - unitsTaken(p.product_id);
  const w = $('item-warning');
  const notes = [];
  // The import refuses a pack that takes more than Pellix has on hand; say so
  // now, but let the owner record what really happened.
  if (Number.isInteger(qty) && qty > left) {
    notes.push(`Only ${Math.max(left, 0)} left by the pack. Pellix will refuse the results until the stock is corrected there.`);
  }
  const sent = sentDays();
  const kinds = [sent.sales.includes(state.day) && 'sales', sent.comps.includes(state.day) && 'giveaways'].filter(Boolean);
  if (kinds.length) {
    notes.push(`Pellix already has this day's ${kinds.join(' and ')} from an earlier send and takes one set per day: more recorded now will need entering in Pellix by hand.`);
  }
  w.textContent = notes.join(' ');
  w.hidden = !notes.length;
}

function readQty() {
  const text = $('item-qty').value.trim();
  const qty = /^\d+$/.test(text) ? Number(text) : NaN;
  return fieldError($('item-qty'), qty >= 1 ? '' : 'Enter a whole number of 1 or more.') ? qty : null;
}

function recordFromDialog(kind) {
  const p = product(openProductId);
  if (!p) return false;
  const qty = readQty();
  if (kind === 'sale') {
    const price = parseCents($('item-price').value);
    let priceError = price === null ? 'Enter the price in dollars and cents, like 12.50.' : '';
    if (!priceError && price === 0 && !p.is_promo_item) {
      priceError = 'This item is not a promo item: give it away as a comp, or enter the price it sold for.';
    }
    if (!fieldError($('item-price'), priceError) || qty === null) return false;
    const sale = { uid: newUid(), product_id: p.product_id, qty, price_cents: price, taxable: $('item-taxable').checked };
    if (!changeRecords((n) => dayRecords(n, state.day).sales.push(sale))) return false;
    flash(`Sold ${qty} × ${p.name} for ${dollars(qty * price)}.`, 'ok');
    return true;
  }
  const reason = $('item-reason').value.trim();
  if (!fieldError($('item-reason'), reason ? '' : 'Say why it was given away.') || qty === null) return false;
  if (!changeRecords((n) => dayRecords(n, state.day).comps.push({ uid: newUid(), product_id: p.product_id, qty, reason }))) return false;
  flash(`Gave away ${qty} × ${p.name}.`, 'ok');
  return true;
}

function submitTrip(e) {
  e.preventDefault();
  const milesEl = $('trip-miles');
  const text = milesEl.value.trim();
  const miles = /^\d+(\.\d+)?$|^\.\d+$/.test(text) ? Number(text) : NaN;
  if (!fieldError(milesEl, miles > 0 ? '' : 'Enter the miles driven, like 12.5.')) return;
  const trip = {
    uid: newUid(),
    date: state.day,
    miles,
    is_round_trip: $('trip-round').checked,
    destination: $('trip-destination').value.trim() || 'Event',
    purpose: $('trip-purpose').value.trim() || 'Event / vendor table',
    notes: $('trip-notes').value.trim(),
  };
  if (!changeRecords((n) => n.mileage.push(trip))) return;
  e.target.reset();
  flash(`Logged a trip of ${miles} mi${trip.is_round_trip ? ' each way' : ''}.`, 'ok');
  render();
}

function submitCashOut(e) {
  e.preventDefault();
  const amountEl = $('cash-amount');
  const cents = parseCents(amountEl.value);
  if (!fieldError(amountEl, cents === null || cents <= 0 ? 'Enter the amount paid out, like 8.50.' : '')) return;
  const entry = { uid: newUid(), date: state.day, amount_cents: cents, category: $('cash-category').value.trim(), note: $('cash-note').value.trim() };
  if (!changeRecords((n) => n.cash_out.push(entry))) return;
  e.target.reset();
  flash(`Recorded ${dollars(cents)} paid out of the drawer.`, 'ok');
  render();
}

function showConnection() {
  const c = $('connection');
  c.textContent = navigator.onLine ? 'Online' : 'Offline';
  c.className = `connection ${navigator.onLine ? 'online' : 'offline'}`;
}

function start() {
  const params = new URLSearchParams(location.search);
  const wanted = params.get('event');
  if (state.pack && !packProblem(state.pack)) {
    $('event-id').value = String(state.pack.event.id);
    $('pack-section').open = false;  // the catalogue comes first once there is a pack
  } else if (wanted) {
    $('event-id').value = wanted;
  }

  $('pack-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const el = $('event-id');
    const text = el.value.trim();
    if (!fieldError(el, /^\d+$/.test(text) && Number(text) > 0 ? '' : 'Enter the event number shown in Pellix.')) return;
    const button = e.target.querySelector('button[type=submit]');
    button.disabled = true;
    try {
      fieldError(el, await loadPackFromService(Number(text)));
    } finally {
      button.disabled = false;
    }
  });
  $('pack-file').addEventListener('change', async (e) => {
    const file = e.target.files && e.target.files[0];
    if (!file) return;
    let pack = null;
    try { pack = JSON.parse(await file.text()); } catch { pack = null; }
    fieldError(e.target, usePack(pack, `from ${file.name}`));
    e.target.value = '';
  });
  $('day').addEventListener('change', (e) => {
    if (/^\d{4}-\d{2}-\d{2}$/.test(e.target.value)) {
      state.day = e.target.value;
      try { sessionStorage.setItem(DAY_KEY, state.day); } catch { /* today again after a reload */ }
    }
    render();
  });

  const dialog = $('item-dialog');
  $('item-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const kind = e.submitter && e.submitter.value === 'comp' ? 'comp' : 'sale';
    if (recordFromDialog(kind)) {
      dialog.close();
      render();
    }
  });
  $('item-close').addEventListener('click', () => dialog.close());
  const step = (by) => {
    const n = Number($('item-qty').value);
    $('item-qty').value = String(Math.max(1, (Number.isInteger(n) ? n : 1) + by));
    updateItemWarning();
  };
  $('qty-down').addEventListener('click', () => step(-1));
  $('qty-up').addEventListener('click', () => step(1));
  $('item-qty').addEventListener('input', updateItemWarning);

  $('trip-form').addEventListener('submit', submitTrip);
  $('cash-form').addEventListener('submit', submitCashOut);
  $('send').addEventListener('click', sendResults);
  $('save-file').addEventListener('click', saveAsFile);

  // Another tab of the app changed the records: show what is stored.
  window.addEventListener('storage', (e) => {
    if (e.key === PACK_KEY) state.pack = readJson(PACK_KEY);
    if (e.key === RECORDS_KEY || e.key === null) state.records = readJson(RECORDS_KEY);
    render();
  });
  window.addEventListener('online', showConnection);
  window.addEventListener('offline', showConnection);
  showConnection();

  const last = readJson(SUMMARY_KEY);
  if (last && !hasRecords(state.records)) showSendResult('The last results sent:', 'ok', last);

  render();
  // An address naming another event than the stored pack's fetches that
  // event's pack (refused while the stored records are unsent).
  const stored = state.pack && !packProblem(state.pack) ? state.pack.event.id : null;
  if (wanted && /^\d+$/.test(wanted) && Number(wanted) > 0 && Number(wanted) !== stored) {
    $('event-id').value = wanted;
    loadPackFromService(Number(wanted)).then((problem) => {
      if (problem) $('pack-section').open = true;
      fieldError($('event-id'), problem);
    });
  }

  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('/mobile/sw.js', { scope: '/mobile' }).catch(() => {
      // Without a worker the app still runs; it just cannot open offline.
    });
  }
  document.body.dataset.ready = '1';
}

start();
