// Lists of records: a region that shows what the service answers and can
// load it again, a pager under a page of rows, and the date-range filter.
import { FieldError, attempt } from './forms.js';
import { h, input, field } from './ui.js';

/**
 * An element that shows what `load()` resolves, as drawn by `draw(data)`
 * (an element or a list of them). Its `reload()` fetches again and resolves
 * true; after a failure, shown in `message`, it resolves false and keeps what
 * was shown before.
 */
export function liveRegion(message, load, draw) {
  const el = h('div');
  el.reload = async () => {
    const data = await attempt(message, load);
    if (data === undefined) return false;
    el.replaceChildren(...[draw(data)].flat().filter(Boolean));
    return true;
  };
  return el;
}

/**
 * Buttons to the previous and next page around "{noun} 3–52 of 80", for the
 * `count` rows shown from `offset` out of `total`, `size` to a page.
 * `go(offset)` shows another page.
 */
export function pager({ offset, size, count, total, noun, previous, next, go }) {
  return h('div', { class: 'pager' },
    h('button', { type: 'button', class: 'secondary', disabled: offset === 0, onclick: () => go(Math.max(0, offset - size)) }, previous),
    h('span', { class: 'muted', text: `${noun} ${offset + 1}–${offset + count} of ${total}` }),
    h('button', { type: 'button', class: 'secondary', disabled: offset + count >= total, onclick: () => go(offset + size) }, next));
}

/**
 * "From" and "To" date fields read from the query members date_from and
 * date_to (else `from` and `to`). `fields` are the labelled fields, `params()`
 * the range as query members, and `check()` throws a FieldError under "To"
 * when the range ends before it starts.
 */
export function dateRange(query, { from = '', to = '' } = {}) {
  const start = input({ type: 'date', name: 'date_from', value: query.get('date_from') || from });
  const end = input({ type: 'date', name: 'date_to', value: query.get('date_to') || to });
  return {
    fields: [field('From', start), field('To', end)],
    params: () => ({ date_from: start.value, date_to: end.value }),
    isSet: () => !!(start.value || end.value),
    check() {
      if (start.value && end.value && start.value > end.value) throw new FieldError(end, 'The end date is before the start date.');
    },
  };
}
