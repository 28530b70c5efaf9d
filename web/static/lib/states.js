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
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(t)) return { invalid: true };
  return { value: Number(t) };
}

/** A live hint for a rate field: how the typed text will be read. */
export function rateHint(text, label) {
  const r = readRate(text);
  if (r.empty) return '';
  if (r.invalid) return `${label} must be a number. You can type 6.25 or 6.25%.`;
  if (r.value < 0 || r.value > 20) return `${label} must be between 0 and 20 percent.`;
  return `Saved as ${Number(r.value.toFixed(4))}%.`;
}
