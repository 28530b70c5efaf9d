// Money and date formatting shared by every screen. Amounts travel as integer
// cents; the owner reads "$1,234.50" and negatives as "−$1,234.50".

const dollars = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });

/** "$1,234.50" for 123450 cents, "−$1,234.50" for -123450 (a true minus sign). */
export function money(cents) {
  const n = Number(cents) || 0;
  const text = dollars.format(Math.abs(n) / 100);
  return n < 0 ? `\u2212${text}` : text;
}

/** A span holding money(cents), marked "negative" below zero so it shows in red. */
export function moneyNode(cents) {
  const span = document.createElement('span');
  span.className = 'money';
  span.textContent = money(cents);
  if (Number(cents) < 0) span.classList.add('negative');
  return span;
}

/**
 * Cents from what a person typed ("1,234.50", "$12", "-3.5", "(20.00)").
 * Empty text gives null; text that is not an amount with at most two decimals
 * throws an Error whose message can be shown beside the field.
 */
export function parseMoney(text) {
  let t = String(text ?? '').trim();
  if (t === '') return null;
  let negative = false;
  if (/^\(.*\)$/.test(t)) { negative = true; t = t.slice(1, -1); }
  t = t.replace(/[\s,$]/g, '');
  if (t.startsWith('-') || t.startsWith('\u2212')) { negative = !negative; t = t.slice(1); }
  if (!/^(\d+\.?\d*|\.\d+)$/.test(t)) throw new Error('Type an amount such as 1234.50.');
  const [whole, frac = ''] = t.split('.');
  if (frac.length > 2) throw new Error('Use at most two decimal places.');
  const cents = Number(whole || '0') * 100 + Number((frac + '00').slice(0, 2));
  if (!Number.isSafeInteger(cents)) throw new Error('That amount is too large.');
  return negative ? -cents : cents;
}

/** Today's local date as "YYYY-MM-DD". */
export function todayIso(d = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** First day of the current year, month or quarter as "YYYY-MM-DD". */
export function periodStart(kind, d = new Date()) {
  const y = d.getFullYear();
  if (kind === 'year') return `${y}-01-01`;
  const month = kind === 'quarter' ? Math.floor(d.getMonth() / 3) * 3 : d.getMonth();
  return `${y}-${String(month + 1).padStart(2, '0')}-01`;
}

/** "2.4 MB" style size for a byte count. */
export function fileSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

/** "2025-04-15 13:02" from an ISO date-time; dates stay ISO throughout the app. */
export function dateTime(iso) {
  return String(iso ?? '').replace('T', ' ').slice(0, 16);
}

/** Cents from an amount stored in dollars (product costs and prices): 23.33 → 2333. */
export function dollarsToCents(dollars) {
  return Math.round((Number(dollars) || 0) * 100);
}

/** Whole cents as the dollars text the service reads and a money field shows: -1250 → "-12.50". */
export function centsToDollarsText(cents) {
  const c = Math.abs(Math.trunc(Number(cents) || 0));
  return `${cents < 0 ? '-' : ''}${Math.trunc(c / 100)}.${String(c % 100).padStart(2, '0')}`;
}

/** A quantity that may be fractional, with at most six decimals and no trailing zeros: 3.3, 2, 0.125. */
export function quantity(n) {
  return String(Number((Number(n) || 0).toFixed(6))).replace('-', '\u2212');
}
