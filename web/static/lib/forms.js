// Running what the owner asked for and showing how it went: the one place
// where a failure (the service's refusal, a fault, or a field the page
// itself rejects) becomes a message beside what caused it. Also money input.
import { parseMoney } from './format.js';
import { h, setFieldError, clearFieldErrors, busy, confirmDialog } from './ui.js';

/** A failure that belongs under one field: thrown by page checks such as readMoney. */
export class FieldError extends Error {
  constructor(control, message) {
    super(message);
    this.name = 'FieldError';
    this.control = control;
  }
}

/**
 * Runs `work` (a function or a promise) and resolves with its value. A
 * failure resolves undefined after being shown: a FieldError under its
 * field (which takes the focus), a failure whose message one of `fields`
 * ([RegExp, control] pairs) matches under that control, anything else in
 * `message` (a messageArea).
 */
export async function attempt(message, work, { fields = [] } = {}) {
  try {
    return await (typeof work === 'function' ? work() : work);
  } catch (err) {
    const control = err instanceof FieldError ? err.control
      : !err.serverFault && fields.find(([pattern]) => pattern.test(err.message))?.[1];
    if (control) {
      setFieldError(control, err.message);
      control.focus();
    } else {
      message.error(err);
    }
    return undefined;
  }
}

/**
 * Handles the submission of `form`: clears its field errors and `message`,
 * then runs `work` through attempt() with the submit button showing
 * `busyText` (when given). `fields` places the service's messages as in
 * attempt().
 */
export function onSubmit(form, { message, busyText = null, fields = [] }, work) {
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    clearFieldErrors(form);
    message?.clear();
    const run = () => attempt(message, work, { fields });
    const button = form.querySelector('button[type="submit"]');
    return busyText && button ? busy(button, busyText, run) : run();
  });
  return form;
}

/**
 * Handles clicks on `button`: clears `message` (and the field errors inside
 * `form`, when given), asks first when `confirm` holds the options of
 * confirmDialog, then runs `work` through attempt(), with the
 * button showing `busyText` (when given) and `fields` placing the service's
 * messages as in attempt(). `work` receives the dialog's answer (true, or the
 * typed word).
 */
export function onAction(button, { message, busyText = null, confirm = null, form = null, fields = [] }, work) {
  button.addEventListener('click', async () => {
    message.clear();
    if (form) clearFieldErrors(form);
    const answer = confirm ? await confirmDialog(confirm) : true;
    if (!answer) return;
    const run = () => attempt(message, () => work(answer), { fields });
    await (busyText ? busy(button, busyText, run) : run());
  });
  return button;
}

/** A text field for an amount in dollars. */
export const moneyInput = (attrs = {}) => h('input', { type: 'text', inputmode: 'decimal', placeholder: '0.00', ...attrs });

/**
 * The amount typed in `control` in cents, read by parseMoney; null when
 * empty. Throws FieldError with parseMoney's message, with `required` when
 * empty, with `positive` when not above zero, or with `nonNegative` below
 * zero (each check only when its message is given).
 */
export function readMoney(control, { required = null, positive = null, nonNegative = null } = {}) {
  let cents;
  try {
    cents = parseMoney(control.value);
  } catch (err) {
    throw new FieldError(control, err.message);
  }
  if (cents === null) {
    if (required) throw new FieldError(control, required);
    return null;
  }
  if (positive && cents <= 0) throw new FieldError(control, positive);
  if (nonNegative && cents < 0) throw new FieldError(control, nonNegative);
  return cents;
}
