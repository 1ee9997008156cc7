// Shell cache worker: keeps the latest good copy of the files the page needs to start at all,
// so the application opens without a network. It never answers anything else (API calls are
// the offline layer's business).
const CACHE = 'lumora-shell-v3-offline';
const SHELL = ['./', './index.html', './offline-bootstrap.js', './manifest.json', './icon-192.png', './icon-512.png'];
// Paths relative to this worker's folder; the query string plays no part.
const ACCEPTED = new Set(['', 'index.html', 'offline-bootstrap.js', 'manifest.json', 'icon-192.png', 'icon-512.png']);

self.addEventListener('install', (event) => {
  // All or nothing: if one file cannot be fetched the installation fails and the old worker stays.
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('lumora-shell-') && n !== CACHE).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  const folder = new URL('./', self.location.href).pathname;
  if (!url.pathname.startsWith(folder) || !ACCEPTED.has(url.pathname.slice(folder.length))) return;
  event.respondWith(shellFile(event, request));
});

// Network first; a 2xx answer refreshes the copy, anything else falls back to the copy, so an
// error page of the server never replaces a good one.
async function shellFile(event, request) {
  try {
    const answer = await fetch(request);
    if (answer.ok) {
      const copy = answer.clone();
      event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)));
      return answer;
    }
  } catch {
    // no network: use the copy below
  }
  const cached = await caches.match(request, { cacheName: CACHE, ignoreSearch: true });
  if (cached) return cached;
  if (request.mode === 'navigate') {
    const page = await caches.match(new URL('./index.html', self.location.href).href, { cacheName: CACHE });
    if (page) return page;
  }
  return Response.error();
}
