let registered = false;

/** Registers the service worker once, which makes the page installable and keeps its shell. */
export function registerServiceWorker() {
  if (registered || typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return;
  registered = true;
  // After the rows are painted: the worker's precache downloads the editors too.
  requestAnimationFrame(() =>
    setTimeout(() => void navigator.serviceWorker.register('/sw.js', { scope: '/' }).catch(() => (registered = false)), 0),
  );
}
