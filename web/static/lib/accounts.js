// The account families of the chart and how the owner reads a balance, shared
// by every screen that lists or picks accounts.
import { h } from './ui.js';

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

/** The family of an account by the first segment of its name; Assets when none matches. */
export const familyOf = (account) => FAMILIES.find((f) => account.name.startsWith(`${f.key}:`)) || FAMILIES[0];

/** The balance as the owner reads it: credit-normal accounts negated. */
export const naturalCents = (account, cents = account.balance_cents) => (familyOf(account).credit ? -cents : cents);

/**
 * A <select> of `accounts` in one option group per family, after an empty
 * option reading `placeholder`. `text(account)` is an option's label; the
 * family keyed `first` comes before the others.
 */
export function accountSelect(accounts, { placeholder, text = (a) => a.display_name, first = null, attrs = {} }) {
  const order = first ? [...FAMILIES].sort((a, b) => (b.key === first) - (a.key === first)) : FAMILIES;
  const el = h('select', attrs, h('option', { value: '', text: placeholder }));
  for (const f of order) {
    const mine = accounts.filter((a) => familyOf(a) === f);
    if (mine.length) el.append(h('optgroup', { label: f.title }, mine.map((a) => h('option', { value: a.id, text: text(a) }))));
  }
  return el;
}
