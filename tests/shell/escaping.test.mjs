// Text from users and from the cloud service never runs as markup: a payload put into every
// user-supplied text the shell shows stays text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, openPage, signInThroughPage } from '../lib/stack.mjs';

const env = useRealStack();

const PAYLOADS = [
  '<img src=x onerror="window.__pwned=(window.__pwned||0)+1" data-lm-pwn>',
  '"><svg onload="window.__pwned=(window.__pwned||0)+1" data-lm-pwn>',
  "'><script>window.__pwned=(window.__pwned||0)+1</script>",
  '</option></select><b data-lm-pwn>negrito</b>',
];

async function assertInert(page, where) {
  const found = await page.evaluate(() => ({ ran: window.__pwned || 0, nodes: document.querySelectorAll('[data-lm-pwn]').length }));
  assert.deepEqual(found, { ran: 0, nodes: 0 }, where);
}

for (const [i, payload] of PAYLOADS.entries()) {
  test(`payload ${i + 1} stays text in the user box, unit names, titles, notices and messages`, async (t) => {
    const user = 'xss-' + i + '-' + Date.now();
    const company = await env.cloud.company({
      nome: 'Empresa ' + payload.slice(0, 100),
      usuarios: [{ usuario: user, nome: payload, perfil: 'GERENTE', acesso_todas_unidades: true, permissoes: ['financeiro_ver', 'produtos_ver'] }],
    });
    const adminToken = await env.cloud.signIn(company.admin);
    const unit = await env.cloud.call('POST', '/estrutura/unidades', { token: adminToken, body: { nome: payload, codigo: 'X' + i } });
    assert.ok(unit.status < 300, JSON.stringify(unit.json));

    const { context } = await env.browser(t);
    const page = await openPage(context);
    await signInThroughPage(page, user);
    assert.equal(await page.textContent('#who'), payload);
    assert.ok((await page.$$eval('#unitSel option', (o) => o.map((x) => x.textContent))).includes(payload));
    await assertInert(page, 'after sign-in');

    const id = await page.$$eval('#unitSel option', (o, p) => o.find((x) => x.textContent === p).value, payload);
    await page.selectOption('#unitSel', id);
    await page.evaluate((p) => {
      document.getElementById('conteudo').innerHTML = head(p) + negTable(['Nome', 'Status'], [[esc(p), esc(p)]]) + negCards([[p, esc(p)]]);
      lmNotify(p, 'error');
      lmNotify('Recusado: ' + p, 'success');
      abrir('semtela', p);
      openModal(p, `<p>${esc(p)}</p>`);
      lmCloseModal();
      lmNoticeOpen();
    }, payload);
    await page.waitForSelector('#lm-notice-refresh:not([disabled])');
    await page.evaluate(() => { document.getElementById('lm-notice-history').open = true; });
    assert.match(await page.textContent('#lm-notice-dialog'), new RegExp(payload.slice(0, 20).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    assert.equal(await page.textContent('#conteudo .notice'), 'Módulo não mapeado: ' + payload);
    await page.fill('#lm-menu-search', payload);
    await assertInert(page, 'after every surface');
    assert.deepEqual(page.lmErrors, []);
  });
}
