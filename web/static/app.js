// The app shell: navigation built from the screens the service announces,
// grouped by area and filtered by the profile and the module switches, and a
// hash router that renders one screen at a time into <main>.
import { h, messageArea } from './lib/ui.js';

// The service injects the public settings (a flat key → text map) and the
// screens this copy offers, in order: { id, label, area, profiles, setting }.
const settings = { ...(window.PELLIX_SETTINGS || {}) };
const SCREENS = (window.PELLIX_SCREENS || []).filter((s) => /^[a-z0-9-]+$/.test(s.id));

const PROFILE_LABELS = {
  business: 'Product seller',
  contractor: 'Contractor',
  landlord: 'Landlord',
  personal: 'Contractor',
};

// A screen's code is its file: screens/<id>.js exports render(root, ctx, route).
const loadScreen = (id) => import(`./screens/${id}.js`);

const nav = document.getElementById('nav');
const main = document.getElementById('screen');
let renderSeq = 0;

function profile() {
  const p = (settings.user_profile || 'business').toLowerCase();
  return p === 'personal' ? 'contractor' : p;
}

// An empty `profiles` list means every profile; an empty `setting` means always.
function visibleScreens() {
  return SCREENS.filter((s) => (!s.profiles || !s.profiles.length || s.profiles.includes(profile()))
    && (!s.setting || settings[s.setting] === '1'));
}

/** The visible screens grouped by area, areas in order of first appearance. */
function areas() {
  const byArea = new Map();
  for (const s of visibleScreens()) {
    if (!byArea.has(s.area)) byArea.set(s.area, []);
    byArea.get(s.area).push(s);
  }
  return [...byArea];
}

function renderChrome() {
  const name = settings.business_name || settings.owner_name || '';
  document.getElementById('business-name').textContent = [name, PROFILE_LABELS[profile()]].filter(Boolean).join(' · ');
  document.title = name ? `${name} · Pellix` : 'Pellix';
  const current = shownId();
  nav.replaceChildren(...areas().map(([area, screens], i) => h('li', { class: 'nav-group' },
    h('span', { class: 'nav-area', id: `nav-area-${i}`, text: area }),
    h('ul', { 'aria-labelledby': `nav-area-${i}` }, screens.map((s) => h('li', {},
      h('a', { href: `#/${s.id}`, 'aria-current': s.id === current ? 'page' : null, text: s.label })))))));
}

// Every profile opens on the dashboard; without it, on the first screen.
const LANDING = 'dashboard';
function landingId() {
  const visible = visibleScreens();
  return (visible.find((s) => s.id === LANDING) || visible[0])?.id;
}

// The screen the address names; the landing screen when it names none.
function shownId() {
  return parseHash().id || landingId();
}

function parseHash() {
  const raw = window.location.hash.replace(/^#\/?/, '');
  const [path, query = ''] = raw.split('?');
  const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
  return { id: parts[0] || '', rest: parts.slice(1), query: new URLSearchParams(query) };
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
  const { rest, query } = parseHash();
  const visible = visibleScreens();
  const screen = visible.find((s) => s.id === shownId());
  if (!screen) {
    // An unknown or hidden screen: the landing screen instead.
    if (visible.length) navigate(landingId());
    return;
  }
  renderChrome();
  try {
    const mod = await loadScreen(screen.id);
    if (seq !== renderSeq) return;
    const root = h('div', { class: `screen screen-${screen.id}` });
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
  window.addEventListener('hashchange', () => route());
  await route({ focus: false });
  document.body.dataset.ready = '1';
}

start();
