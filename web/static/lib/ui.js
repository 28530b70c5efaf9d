// Small DOM helpers: an element builder, the screen header and cards,
// labelled fields, messages placed next to what caused them, tables and
// confirmation dialogs.

/**
 * Builds an element. `attrs` members: `class`, `text`, `html` is never used
 * (owner data is always text); `on*` functions become listeners; `dataset`
 * an object; booleans set or drop the attribute; anything else setAttribute.
 */
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k === 'value') el.value = v;
    else if (v === true) el.setAttribute(k, '');
    else el.setAttribute(k, v);
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

/**
 * The top of a screen: its title as an h1 that the shell focuses (tabindex
 * -1), `actions` beside it and an optional `intro` paragraph below. The
 * returned element's `heading` is the h1, for screens that name it later.
 */
export function screenHeader({ title, intro = null, actions = [] }) {
  const heading = h('h1', { tabindex: '-1', text: title });
  const el = h('div', { class: 'screen-header' },
    h('div', { class: 'screen-head' }, heading, actions),
    intro ? h('p', { class: 'muted', text: intro }) : null);
  el.heading = heading;
  return el;
}

/**
 * A card of the screen: a section named by its h2 (`id`, `title`), with
 * `actions` beside the title, an optional `intro`, then `children`.
 */
export function card({ id, title, intro = null, actions = null }, ...children) {
  const heading = h('h2', { id, text: title });
  const head = actions ? h('div', { class: intro ? 'screen-head tight' : 'screen-head' }, heading, actions) : heading;
  return h('section', { class: 'card', 'aria-labelledby': id }, head, intro ? h('p', { class: 'muted', text: intro }) : null, ...children);
}

let fieldSeq = 0;

/**
 * A labelled field: label, control, optional hint and an error slot that
 * setFieldError fills. `control` is an element (input, select, textarea).
 * Returns the wrapper; the control keeps a link to its error slot.
 */
export function field(labelText, control, { hint, required = false, wide = false } = {}) {
  if (!control.id) control.id = `f${++fieldSeq}`;
  const hintId = hint ? `${control.id}-hint` : null;
  const label = h('label', { for: control.id }, labelText, required ? h('span', { class: 'req', 'aria-hidden': 'true', text: ' *' }) : null);
  const err = errorSlot(control);
  err.id = `${control.id}-err`;
  control.setAttribute('aria-describedby', [hintId, err.id].filter(Boolean).join(' '));
  if (required) control.setAttribute('aria-required', 'true');
  return h('div', { class: wide ? 'field wide' : 'field' }, label, control,
    hint ? h('p', { class: 'hint', id: hintId }, hint) : null, err);
}

/**
 * Links `control` to the element that shows its error (`slot`, or a new
 * hidden paragraph) and returns that element, for controls laid out outside
 * field(): table cells, or fields written in a page's HTML.
 */
export function errorSlot(control, slot = h('p', { class: 'field-error', role: 'alert', hidden: true })) {
  control._errorSlot = slot;
  return slot;
}

/** Shows `message` under the field of `control` (null clears it). */
export function setFieldError(control, message) {
  const slot = control._errorSlot;
  if (!slot) return;
  slot.textContent = message || '';
  slot.hidden = !message;
  if (message) control.setAttribute('aria-invalid', 'true'); else control.removeAttribute('aria-invalid');
  control.closest('.field')?.classList.toggle('has-error', !!message);
}

/** Clears every field error inside `root`. */
export function clearFieldErrors(root) {
  root.querySelectorAll('[aria-invalid]').forEach((c) => setFieldError(c, null));
}

export const input = (attrs = {}) => h('input', { type: 'text', ...attrs });

/** A checkbox and its text in one label, for switches and list filters. */
export const checkLabel = (box, text) => h('label', { class: 'check', for: box.id }, box, text);

export function select(options, attrs = {}) {
  const el = h('select', attrs);
  for (const o of options) {
    const [value, label] = Array.isArray(o) ? o : [o, o];
    el.append(h('option', { value, text: label }));
  }
  if (attrs.value !== undefined) el.value = attrs.value;
  return el;
}

/**
 * A message area (role=status for success, role=alert for failures). Call
 * `.ok(text)`, `.info(text)`, `.error(errOrText)`, `.clear()` on the returned
 * element.
 */
export function messageArea(extraClass = '') {
  return asMessageArea(h('div', { class: `message ${extraClass}`.trim(), hidden: true }));
}

/** Gives an element already in the page (class "message") the methods of a message area. */
export function asMessageArea(el) {
  el.ok = (text) => show(el, text, 'ok', 'status');
  el.info = (text) => show(el, text, 'info', 'status');
  el.error = (err) => show(el, typeof err === 'string' ? err : err.message, err && err.serverFault ? 'fault' : 'error', 'alert');
  el.clear = () => { el.hidden = true; el.textContent = ''; };
  return el;
}

function show(el, text, kind, role) {
  el.className = el.className.replace(/\b(ok|info|error|fault)\b/g, '').trim() + ` ${kind}`;
  el.setAttribute('role', role);
  el.textContent = text;
  el.hidden = false;
}

/**
 * Runs `action` with `button` disabled and its label swapped for `busyText`;
 * the button is restored afterwards whatever happens.
 */
export async function busy(button, busyText, action) {
  const label = button.textContent;
  button.disabled = true;
  button.textContent = busyText;
  try {
    return await action();
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

/**
 * Asks before a destructive action. Resolves true when the owner confirms.
 * With `typeWord`, the confirm button stays disabled until that exact word is
 * typed; the typed text is resolved instead of true.
 */
export function confirmDialog({ title, message, confirmLabel = 'Continue', danger = true, typeWord = null }) {
  return new Promise((resolve) => {
    const confirmBtn = h('button', { type: 'submit', class: danger ? 'danger' : 'primary', text: confirmLabel });
    const cancelBtn = h('button', { type: 'button', class: 'secondary', text: 'Cancel' });
    let typed = null;
    if (typeWord) {
      typed = input({ autocomplete: 'off', spellcheck: 'false', name: 'confirm-word' });
      confirmBtn.disabled = true;
      typed.addEventListener('input', () => { confirmBtn.disabled = typed.value.trim() !== typeWord; });
    }
    const form = h('form', { method: 'dialog' },
      h('h2', { text: title }),
      h('p', { text: message }),
      typeWord ? field(`Type ${typeWord} to confirm`, typed) : null,
      h('div', { class: 'actions' }, cancelBtn, confirmBtn));
    const dlg = h('dialog', { class: 'confirm', 'aria-label': title }, form);
    let result = false;
    cancelBtn.addEventListener('click', () => dlg.close());
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (confirmBtn.disabled) return;
      result = typeWord ? typed.value.trim() : true;
      dlg.close();
    });
    dlg.addEventListener('close', () => { dlg.remove(); resolve(result); });
    document.body.append(dlg);
    dlg.showModal();
    (typed || cancelBtn).focus();
  });
}

/**
 * A scroll container for content wider than the screen (a table on a phone):
 * a named region the keyboard can reach and scroll, which fades its right
 * edge while more lies beyond it.
 */
export function scrollRegion(content, label) {
  const wrap = h('div', { class: 'table-wrap', tabindex: '0', role: 'region', 'aria-label': label }, content);
  const update = () => {
    const overflows = wrap.scrollWidth > wrap.clientWidth + 1;
    wrap.classList.toggle('overflows', overflows);
    wrap.classList.toggle('more-right', overflows && wrap.scrollLeft + wrap.clientWidth < wrap.scrollWidth - 1);
  };
  wrap.addEventListener('scroll', update, { passive: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(update).observe(wrap);
  return wrap;
}

/**
 * A table with a header row; `cols` entries are text, [text, className], or
 * { hidden: text } for a column named only to screen readers (a column of
 * buttons). `label` names its scroll region (else the caption, else a
 * generic name).
 */
export function table(cols, rows, { caption, label, className = 'data', stack = false } = {}) {
  const col = (c) => (Array.isArray(c) ? c : c && typeof c === 'object' ? [c.hidden, '', true] : [c, '']);
  if (stack) {
    // On phones each row becomes a block; every cell names its column.
    const names = cols.map((c) => { const [text, , hidden] = col(c); return hidden ? '' : text; });
    for (const tr of rows) [...tr.children].forEach((td, i) => { if (names[i]) td.dataset.label = names[i]; });
    className += ' stack';
  }
  const head = h('tr', {}, cols.map((c) => {
    const [text, cls, hidden] = col(c);
    return h('th', { scope: 'col', class: cls || null }, hidden ? h('span', { class: 'sr-only', text }) : text);
  }));
  return scrollRegion(
    h('table', { class: className }, caption ? h('caption', { text: caption }) : null,
      h('thead', {}, head), h('tbody', {}, rows)),
    label || caption || 'Scrollable table');
}

/** A download link; the browser sends the page as Referer, which the service requires. */
export function downloadLink(href, text, attrs = {}) {
  return h('a', { href, class: 'button secondary', download: '', ...attrs }, text);
}
