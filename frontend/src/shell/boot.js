// Last script of the page: with a stored session the start-up begins while the page is still
// loading, before the landing page is ever painted. Nothing waits for it.
if (token) iniciar();
