// Last script of the page: with a stored session the start-up begins while the page is still
// loading, before the landing page is ever painted. Nothing waits for it.
if (token) iniciar();

// Formats for money, dates and sorting, made while nobody waits for them.
window.addEventListener('load', () => {
  const warm = () => Object.keys(LM_INTL_RECIPES).forEach(lmIntl);
  if ('requestIdleCallback' in window) requestIdleCallback(warm, { timeout: 2000 });
  else setTimeout(warm, 0);
});
