// Install button of the landing page and the shell cache worker's registration.

let _lmInstallPrompt = null;

window.addEventListener('beforeinstallprompt', (event) => {
  event.preventDefault();  // no mini prompt of the browser's own; the page offers its button
  _lmInstallPrompt = event;
  const button = document.getElementById('lmInstallBtn');
  if (button) button.style.display = 'inline-flex';
});

window.addEventListener('appinstalled', () => {
  _lmInstallPrompt = null;
  const button = document.getElementById('lmInstallBtn');
  if (button) button.style.display = 'none';
});

async function instalarLumora() {
  const prompt = _lmInstallPrompt;
  if (!prompt) {
    alert('No Windows, abra esta página no Chrome ou Edge e use o menu do navegador → Instalar Lumora / Instalar este site como aplicativo.');
    return;
  }
  _lmInstallPrompt = null;
  try {
    await prompt.prompt();
    await prompt.userChoice;
  } catch {
    // the browser may refuse a second showing of the same prompt; nothing to tell the user
  }
}

window.addEventListener('load', () => {
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('/app/sw.js', { scope: '/app/' }).catch(() => {});
});
