// US states and DC, for the state pickers.
export const STATES = [
  ['AL', 'Alabama'], ['AK', 'Alaska'], ['AZ', 'Arizona'], ['AR', 'Arkansas'], ['CA', 'California'],
  ['CO', 'Colorado'], ['CT', 'Connecticut'], ['DE', 'Delaware'], ['DC', 'District of Columbia'],
  ['FL', 'Florida'], ['GA', 'Georgia'], ['HI', 'Hawaii'], ['ID', 'Idaho'], ['IL', 'Illinois'],
  ['IN', 'Indiana'], ['IA', 'Iowa'], ['KS', 'Kansas'], ['KY', 'Kentucky'], ['LA', 'Louisiana'],
  ['ME', 'Maine'], ['MD', 'Maryland'], ['MA', 'Massachusetts'], ['MI', 'Michigan'], ['MN', 'Minnesota'],
  ['MS', 'Mississippi'], ['MO', 'Missouri'], ['MT', 'Montana'], ['NE', 'Nebraska'], ['NV', 'Nevada'],
  ['NH', 'New Hampshire'], ['NJ', 'New Jersey'], ['NM', 'New Mexico'], ['NY', 'New York'],
  ['NC', 'North Carolina'], ['ND', 'North Dakota'], ['OH', 'Ohio'], ['OK', 'Oklahoma'], ['OR', 'Oregon'],
  ['PA', 'Pennsylvania'], ['RI', 'Rhode Island'], ['SC', 'South Carolina'], ['SD', 'South Dakota'],
  ['TN', 'Tennessee'], ['TX', 'Texas'], ['UT', 'Utah'], ['VT', 'Vermont'], ['VA', 'Virginia'],
  ['WA', 'Washington'], ['WV', 'West Virginia'], ['WI', 'Wisconsin'], ['WY', 'Wyoming'],
];

/** Options for a state <select>, starting with an empty "Choose…" entry. */
export const stateOptions = (emptyLabel = 'Choose a state…') => [['', emptyLabel], ...STATES.map(([c, n]) => [c, `${n} (${c})`])];

/** The owner's reading of a typed rate, mirroring the service's rule: "6.25%" → 6.25; null when not a number. */
export function readRate(text) {
  const t = String(text ?? '').toLowerCase().replace(/percentage|percent|%|,|\s/g, '');
  if (t === '') return { empty: true };
  if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/.test(t)) return { invalid: true };
  const value = Number(t);
  return Number.isFinite(value) ? { value } : { invalid: true };
}

/** The service's refusal of a typed rate, or '' when it takes it (an empty rate included; 0 is a rate). */
export function rateProblem(text, label) {
  const r = readRate(text);
  if (r.invalid) return `${label} must be a number. You can type 6.25 or 6.25%.`;
  if (!r.empty && (r.value < 0 || r.value > 20)) return `${label} must be between 0 and 20 percent.`;
  return '';
}

/** A live hint for a rate field: how the typed text will be read. */
export function rateHint(text, label) {
  const r = readRate(text);
  if (r.empty) return '';
  return rateProblem(text, label) || `Saved as ${Number(r.value.toFixed(4))}%.`;
}
