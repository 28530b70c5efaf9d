// The first-run wizard: four steps, one POST to /api/setup at the end. The
// service validates; its message is shown under the field it concerns.
import { post } from './lib/api.js';
import { readRate, rateHint, stateOptions } from './lib/states.js';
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
    if (el.closest('[data-profiles][hidden]')) continue; // another profile's field
    const v = el.value.trim();
    if (v !== '') body[el.name] = v;
  }
  const features = [...form.querySelectorAll('input[name="features"]:checked')]
    .filter((c) => !c.closest('[data-profiles][hidden]'))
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
  if (current < steps.length - 1) {
    showStep(current + 1);
    focusStep();
  } else {
    finish();
  }
});
back.addEventListener('click', () => { showStep(current - 1); focusStep(); });
form.querySelectorAll('input[name="user_profile"]').forEach((r) => r.addEventListener('change', () => { applyProfile(); clearErrors(); }));

// Rates: tell the owner how the typed text will be read, as they type.
form.querySelectorAll('[data-rate]').forEach((input) => {
  const hint = document.getElementById(`${input.id}-hint`);
  input.addEventListener('input', () => {
    const text = rateHint(input.value, input.dataset.rate);
    hint.textContent = text;
    const r = readRate(input.value);
    hint.classList.toggle('warn', !!(r.invalid || (r.value !== undefined && (r.value < 0 || r.value > 20))));
  });
});

applyProfile();
showStep(0);
