// The first-run wizard: four steps, one POST to /api/setup at the end. Next
// checks its own step with the service's rules and shows every problem of the
// step at once; the service stays the judge, and its message is shown under
// the field it concerns. Answers are kept in the tab's session storage until
// setup is complete, so a reload loses nothing (the API keys are never kept).
import { post } from './lib/api.js';
import { rateProblem, rateHint, stateOptions } from './lib/states.js';
import { asMessageArea, clearFieldErrors, errorSlot, setFieldError } from './lib/ui.js';

const form = document.getElementById('setup-form');
const steps = [...form.querySelectorAll('.step')];
const back = document.getElementById('back');
const next = document.getElementById('next');
const stepCount = document.getElementById('step-count');
const formMessage = asMessageArea(document.getElementById('form-message'));
let current = 0;

// Which field a service message is about, by how the message begins.
const MESSAGE_FIELDS = [
  ['Choose business, contractor, or landlord mode', 'user_profile'],
  ['Business name', 'business_name'],
  ['Your name', 'owner_name'],
  ['State tax rate', 'state_tax_rate'],
  ['Local tax rate', 'local_tax_rate'],
  ['Sales tax rate', 'sales_tax_rate'],
  ['State', 'business_state'],
  ['Bank name', 'bank_name'],
  ['Business type', 'business_type'],
  ['Choose a valid creative/business type', 'creative_type'],
  ['Choose a valid bank account type', 'bank_type'],
  ['Unknown feature selected', 'features'],
];

// The answers each profile must give, as the service requires them.
const REQUIRED = {
  business: [['business_name', 'Business name'], ['business_state', 'State'], ['sales_tax_rate', 'Sales tax rate'],
    ['bank_name', 'Bank name'], ['business_type', 'Business type']],
  contractor: [['business_name', 'Business name'], ['business_state', 'State'], ['bank_name', 'Bank name']],
  landlord: [['owner_name', 'Your name'], ['business_state', 'State'], ['bank_name', 'Bank name']],
};
const isRequired = (name) => REQUIRED[profile()].some(([n]) => n === name);

const STORE_KEY = 'pellix-setup-answers';
// Credentials stay out of the browser's storage.
const SECRETS = new Set(['stripe_api_key', 'anthropic_api_key']);

const stateSelect = document.getElementById('business_state');
for (const [value, label] of stateOptions()) stateSelect.append(new Option(label, value));

const profile = () => form.querySelector('input[name="user_profile"]:checked')?.value || 'business';

// Shows the fields of the chosen profile only; hidden fields are not sent.
function applyProfile() {
  const p = profile();
  form.querySelectorAll('[data-profiles]').forEach((el) => {
    el.hidden = !el.dataset.profiles.split(' ').includes(p);
  });
  form.querySelectorAll('[data-required-for]').forEach((el) => {
    el.hidden = !el.dataset.requiredFor.split(' ').includes(p);
  });
  for (const [name, control] of controls) {
    if (isRequired(name)) control.setAttribute('aria-required', 'true'); else control.removeAttribute('aria-required');
  }
  document.getElementById('business_name-hint').hidden = p !== 'landlord';
}

function showStep(i) {
  current = Math.max(0, Math.min(steps.length - 1, i));
  steps.forEach((s, k) => { s.hidden = k !== current; });
  document.querySelectorAll('.steps li').forEach((li, k) => {
    li.classList.toggle('done', k < current);
    if (k === current) li.setAttribute('aria-current', 'step'); else li.removeAttribute('aria-current');
  });
  back.hidden = current === 0;
  next.textContent = current === steps.length - 1 ? 'Finish setup' : 'Next';
  stepCount.textContent = `Step ${current + 1} of ${steps.length}`;
}

function focusStep() {
  const first = steps[current].querySelector('input:not([type=hidden]):not([hidden]), select, textarea');
  const target = steps[current].querySelector('h2');
  target.tabIndex = -1;
  (current === 0 ? target : first || target).focus();
}

// Each field's control (the radio group's fieldset for the profile) and the
// paragraph under it, "{name}-err", that shows the service's message.
const controls = new Map();
for (const slot of form.querySelectorAll('.field-error[id$="-err"]')) {
  const name = slot.id.slice(0, -4);
  const control = document.getElementById(name) || document.getElementById(`${name}-group`);
  if (!control) continue;
  errorSlot(control, slot);
  controls.set(name, control);
}

function clearErrors() {
  clearFieldErrors(form);
  formMessage.clear();
}

// A field of another profile is hidden and not sent.
const shown = (control) => !control.closest('[data-profiles][hidden]');

// The problems of step `i`, in the order of its fields: [name, message] for
// each field of the chosen profile that the service would refuse.
function stepProblems(i) {
  const problems = [];
  for (const [name, control] of controls) {
    if (!steps[i].contains(control) || !shown(control) || control.matches('fieldset')) continue;
    const value = control.value.trim();
    const label = REQUIRED[profile()].find(([n]) => n === name)?.[1];
    if (value === '' && label) problems.push([name, `${label} is required.`]);
    else if (control.dataset.rate) {
      const problem = rateProblem(value, control.dataset.rate);
      if (problem) problems.push([name, problem]);
    }
  }
  return problems;
}

// Shows every problem of the current step under its field and focuses the
// first; true when there is none.
function checkStep() {
  clearErrors();
  const problems = stepProblems(current);
  for (const [name, message] of problems) setFieldError(controls.get(name), message);
  if (problems.length) controls.get(problems[0][0]).focus();
  return problems.length === 0;
}

// ---- answers kept over a reload ------------------------------------------

function saveAnswers() {
  const values = {};
  for (const el of form.querySelectorAll('input[name], select[name]')) {
    if (el.name === 'user_profile' || el.name === 'features' || SECRETS.has(el.name)) continue;
    values[el.name] = el.value;
  }
  const features = [...form.querySelectorAll('input[name="features"]:checked')].map((c) => c.value);
  try {
    sessionStorage.setItem(STORE_KEY, JSON.stringify({ user_profile: profile(), step: current, values, features }));
  } catch { /* storage refused: the wizard still works, only without the copy */ }
}

function restoreAnswers() {
  let saved;
  try {
    saved = JSON.parse(sessionStorage.getItem(STORE_KEY) || 'null');
  } catch { return 0; }
  if (!saved || typeof saved !== 'object') return 0;
  const radio = form.querySelector(`input[name="user_profile"][value="${CSS.escape(String(saved.user_profile))}"]`);
  if (radio) radio.checked = true;
  for (const [name, value] of Object.entries(saved.values || {})) {
    const el = form.elements.namedItem(name);
    if (el && !SECRETS.has(name) && (el.tagName === 'INPUT' || el.tagName === 'SELECT')) el.value = String(value);
  }
  const features = new Set(saved.features || []);
  form.querySelectorAll('input[name="features"]').forEach((c) => { c.checked = features.has(c.value); });
  return Number.isInteger(saved.step) ? saved.step : 0;
}

function forgetAnswers() {
  try { sessionStorage.removeItem(STORE_KEY); } catch { /* nothing kept */ }
}

// Puts a message under its field, opens that field's step and focuses it.
function showFieldError(name, message) {
  const control = controls.get(name);
  if (!control) return false;
  setFieldError(control, message);
  const step = steps.findIndex((s) => s.contains(control));
  if (step >= 0) showStep(step);
  (control.matches('fieldset') ? control.querySelector('input') : control).focus();
  return true;
}

function payload() {
  const body = { user_profile: profile() };
  for (const el of form.querySelectorAll('input[name], select[name]')) {
    if (el.name === 'user_profile' || el.name === 'features') continue;
    if (!shown(el)) continue;
    const v = el.value.trim();
    if (v !== '') body[el.name] = v;
  }
  const features = [...form.querySelectorAll('input[name="features"]:checked')]
    .filter(shown)
    .map((c) => c.value);
  if (features.length) body.features = features.join(',');
  if (body.business_type) body.entity_type = body.business_type;
  return body;
}

async function finish() {
  clearErrors();
  next.disabled = true;
  next.textContent = 'Setting up…';
  try {
    const data = await post('/api/setup', payload());
    forgetAnswers();
    formMessage.ok((data && data.message) || 'Setup complete.');
    window.location.assign('/');
  } catch (err) {
    const match = !err.serverFault && MESSAGE_FIELDS.find(([prefix]) => err.message.startsWith(prefix));
    if (!(match && showFieldError(match[1], err.message))) formMessage.error(err);
    next.disabled = false;
    showStep(current);
  }
}

form.addEventListener('submit', (e) => {
  e.preventDefault();
  if (next.disabled || !checkStep()) return; // the answers are on their way
  if (current < steps.length - 1) {
    showStep(current + 1);
    saveAnswers();
    focusStep();
  } else {
    finish();
  }
});
// Enter goes forward from every field, a select or a check box included
// (the browser submits the form only from text fields).
form.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' || e.isComposing || !e.target.matches('select, input[type="checkbox"], input[type="radio"]')) return;
  e.preventDefault();
  form.requestSubmit();
});
back.addEventListener('click', () => { clearErrors(); showStep(current - 1); saveAnswers(); focusStep(); });
form.querySelectorAll('input[name="user_profile"]').forEach((r) => r.addEventListener('change', () => { applyProfile(); clearErrors(); }));
form.addEventListener('input', saveAnswers);
form.addEventListener('change', saveAnswers);

// Rates: tell the owner how the typed text will be read, as they type.
const rateInputs = [...form.querySelectorAll('[data-rate]')];
function updateRateHint(input) {
  const hint = document.getElementById(`${input.id}-hint`);
  hint.textContent = rateHint(input.value, input.dataset.rate);
  hint.classList.toggle('warn', !!rateProblem(input.value, input.dataset.rate));
}
rateInputs.forEach((input) => input.addEventListener('input', () => updateRateHint(input)));

const startStep = restoreAnswers();
applyProfile();
rateInputs.forEach(updateRateHint);
showStep(startStep);
