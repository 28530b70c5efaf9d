// The app shell, cached on install and answered cache-first, so the app opens
// at a market without a connection. The API is never cached: a load pack or
// an import answer must come from Pellix itself. Change VERSION whenever a
// shell file changes, or phones keep the old copy.
const VERSION = 'pellix-capture-v1';
const SHELL = [
  '/mobile',
  '/mobile/app.js',
  '/mobile/app.css',
  '/mobile/manifest.webmanifest',
  '/mobile/icon.svg',
  '/mobile/icon-192.png',
  '/mobile/icon-512.png',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(VERSION).then((cache) => cache.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys()
      .then((keys) => Promise.all(keys.filter((k) => k.startsWith('pellix-capture-') && k !== VERSION).map((k) => caches.delete(k))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET') return;
  const url = new URL(req.url);
  if (url.origin !== self.location.origin) return;
  // "/mobile/" is the same page as "/mobile"; "?event=" only picks the event.
  const path = url.pathname.length > 1 ? url.pathname.replace(/\/+$/, '') : url.pathname;
  if (!SHELL.includes(path)) return;
  event.respondWith(
    caches.open(VERSION)
      .then((cache) => cache.match(path))
      .then((hit) => hit || fetch(req)),
  );
});
