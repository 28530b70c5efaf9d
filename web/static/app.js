// The app shell: navigation built from the profile, the module switches and
// the API modules this copy of Pellix has, and a hash router that renders one
// screen at a time into <main>.
import { h, messageArea } from './lib/ui.js';

// The service injects the public settings (a flat key → text map) into the page.
const settings = { ...(window.PELLIX_SETTINGS || {}) };

const PROFILE_LABELS = {
  business: 'Product seller',
  contractor: 'Contractor',
  landlord: 'Landlord',
  personal: 'Contractor',
};

// Every screen. `probe`: a cheap GET whose 404 "Not found" means this copy of
// the service has no such module; `when`: shown only when it answers true.
const SCREENS = [
  { id: 'accounts', label: 'Accounts', load: () => import('./screens/accounts.js') },
  { id: 'journal', label: 'Journal entry', load: () => import('./screens/journal.js') },
  { id: 'import', label: 'Bank import', probe: '/api/import/mappings', load: () => import('./screens/import.js') },
  { id: 'statements', label: 'Statements', probe: '/api/reports/balance-sheet', load: () => import('./screens/statements.js') },
  { id: 'deadlines', label: 'Deadlines', when: (s) => s.enable_deadlines === '1', load: () => import('./screens/deadlines.js') },
  { id: 'backups', label: 'Backups', load: () => import('./screens/backups.js') },
  { id: 'settings', label: 'Settings', load: () => import('./screens/settings.js') },
];

const available = new Map(); // screen id → true when its API exists
const nav = document.getElementById('nav');
const main = document.getElementById('screen');
let renderSeq = 0;

async function probe(path) {
  try {
    const res = await fetch(path, { headers: { Accept: 'application/json' } });
    if (res.status !== 404) return true;
    const body = await res.json().catch(() => null);
    return !(body && body.error === 'Not found');
  } catch {
    return false;
  }
}

function visibleScreens() {
  return SCREENS.filter((s) => available.get(s.id) !== false && (!s.when || s.when(settings)));
}

function profile() {
  const p = (settings.user_profile || 'business').toLowerCase();
  return p === 'personal' ? 'contractor' : p;
}

function renderChrome() {
  const name = settings.business_name || settings.owner_name || '';
  document.getElementById('business-name').textContent = [name, PROFILE_LABELS[profile()]].filter(Boolean).join(' · ');
  document.title = name ? `${name} · Pellix` : 'Pellix';
  const current = parseHash().id;
  nav.replaceChildren(...visibleScreens().map((s) => h('li', {},
    h('a', { href: `#/${s.id}`, 'aria-current': s.id === current ? 'page' : null, text: s.label }))));
}

function parseHash() {
  const raw = window.location.hash.replace(/^#\/?/, '');
  const [path, query = ''] = raw.split('?');
  const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
  return { id: parts[0] || 'accounts', rest: parts.slice(1), query: new URLSearchParams(query) };
}

/** Goes to a screen: navigate('accounts', [12], {date_from: ...}). */
export function navigate(id, rest = [], query = {}) {
  const q = new URLSearchParams(Object.entries(query).filter(([, v]) => v !== '' && v != null)).toString();
  const hash = `#/${[id, ...rest].map(encodeURIComponent).join('/')}${q ? `?${q}` : ''}`;
  if (window.location.hash === hash) route(); else window.location.hash = hash;
}

const ctx = {
  settings,
  profile,
  navigate,
  hasScreen: (id) => visibleScreens().some((s) => s.id === id),
  // Screens call this after saving settings so the navigation follows.
  updateSettings(changes) {
    Object.assign(settings, changes);
    renderChrome();
  },
};

async function route({ focus = true } = {}) {
  const seq = ++renderSeq;
  const { id, rest, query } = parseHash();
  const screen = visibleScreens().find((s) => s.id === id);
  if (!screen) {
    navigate('accounts');
    return;
  }
  renderChrome();
  try {
    const mod = await screen.load();
    if (seq !== renderSeq) return;
    const root = h('div', { class: `screen screen-${id}` });
    main.replaceChildren(root);
    await mod.render(root, ctx, { rest, query });
    if (seq !== renderSeq) return;
    if (focus) (root.querySelector('h1') || main).focus({ preventScroll: false });
  } catch (err) {
    if (seq !== renderSeq) return;
    const msg = messageArea();
    main.replaceChildren(h('h1', { tabindex: '-1', text: screen.label }), msg);
    msg.error(err);
  }
}

// A failure nobody caught still reaches the owner.
window.addEventListener('unhandledrejection', (e) => {
  const area = messageArea();
  area.error(e.reason && e.reason.message ? e.reason : 'Something went wrong. Please try again.');
  main.prepend(area);
});

async function start() {
  const probes = SCREENS.filter((s) => s.probe);
  const results = await Promise.all(probes.map((s) => probe(s.probe)));
  probes.forEach((s, i) => available.set(s.id, results[i]));
  window.addEventListener('hashchange', () => route());
  await route({ focus: false });
  document.body.dataset.ready = '1';
}

start();
