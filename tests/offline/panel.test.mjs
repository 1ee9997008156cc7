// The connection badge and the sync panel: texts, colours, the export file, the storage
// protection request and escaping of record texts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import {
  useHostAndCloud, openApp, makeToken, badge, seedOutbox, outboxEntry, saleBody, sell, signOut,
  outbox, until, lockFree, grantPersistentStorage, TENANT_A,
} from '../lib/harness.mjs';

const env = useHostAndCloud();
const ME = TENANT_A + ':7';
const T0 = Date.UTC(2026, 9, 10, 15, 30, 0);
const RED = '#fef2f2';
const ORANGE = '#fff7ed';
const GREEN = '#ecfdf5';

async function app(t, opts = {}) {
  const browser = await env.browser(t);
  const token = makeToken({ tenant: TENANT_A, sub: '7', now: opts.pauseAt === undefined && 'pauseAt' in opts ? Date.now() : T0 });
  const page = await openApp(browser.context, { token, clock: { time: T0 }, pauseAt: T0 + 1000, ...opts });
  return { browser, page, token };
}

const panelText = (page) => page.evaluate(() => document.getElementById('lmSyncDialog').innerText);

test('badge: connection text, counts and colour by condition', async (t) => {
  const { browser, page } = await app(t);
  assert.deepEqual(await badge(page), { text: 'Conectado', background: GREEN });
  const look = await page.evaluate(() => {
    const el = document.getElementById('lmOfflineBadge');
    const cs = getComputedStyle(el);
    return { tag: el.tagName, title: el.title, parent: el.parentElement === document.body, position: cs.position,
      right: cs.right, bottom: cs.bottom, z: cs.zIndex, padding: cs.padding, border: cs.border,
      size: cs.fontSize, weight: cs.fontWeight, color: cs.color, maxWidth: el.style.maxWidth };
  });
  assert.deepEqual(look, { tag: 'BUTTON', title: 'Abrir conexão e sincronização', parent: true, position: 'fixed',
    right: '12px', bottom: '12px', z: '99990', padding: '9px 12px', border: '1px solid rgb(203, 213, 225)',
    size: '12px', weight: '600', color: 'rgb(15, 23, 42)', maxWidth: '90%' });

  await seedOutbox(page, [
    outboxEntry({ id: 'p1', owner: ME, created_at: T0 }),
  ]);
  assert.deepEqual(await badge(page), { text: 'Conectado · 1 venda(s) pendente(s)', background: ORANGE });

  await seedOutbox(page, [outboxEntry({ id: 'p2', owner: ME, status: 'ERRO', erro: 'x', created_at: T0 + 1 })]);
  await browser.context.setOffline(true);
  assert.deepEqual(await badge(page), { text: 'Sem internet · 2 venda(s) pendente(s) · 1 para revisar', background: RED });

  await browser.context.setOffline(false);
  await env.cloud.stop();
  await page.evaluate(() => window.LMOffline.probe());
  await seedOutbox(page, [outboxEntry({ id: 'p2', owner: ME, status: 'BLOQUEADA', created_at: T0 + 1 })]);
  assert.deepEqual(await badge(page), { text: 'Servidor indisponível · 2 venda(s) pendente(s) · 1 para revisar', background: RED });

  // Signed out: no counts, whatever is stored.
  await signOut(page);
  assert.deepEqual(await badge(page), { text: 'Servidor indisponível', background: ORANGE });
});

test('badge: "Verificando conexão" until the first probe answers', async (t) => {
  const browser = await env.browser(t);
  env.cloud.on('GET', '/health', { delay: 1500, json: { status: 'ok' } });
  const page = await browser.context.newPage();
  await page.goto('http://127.0.0.1:48765/app/');
  await page.waitForFunction(() => document.getElementById('lmOfflineBadge')?.textContent);
  assert.deepEqual(await badge(page), { text: 'Verificando conexão', background: ORANGE });
  await until(async () => (await badge(page)).text === 'Conectado', { what: 'the probe' });
  assert.equal((await badge(page)).background, GREEN);
});

test('a local storage failure: the sale is refused, the badge shows it', async (t) => {
  const browser = await env.browser(t);
  // The outbox refuses every write, as a full disk would.
  await browser.context.addInitScript(() => {
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (value, key) {
      if (this.name === 'sync_queue') throw new DOMException('Quota exceeded', 'QuotaExceededError');
      return put.call(this, value, key);
    };
  });
  const token = makeToken({ tenant: TENANT_A, sub: '7' });
  const page = await openApp(browser.context, { token });
  await browser.context.setOffline(true);
  const out = await sell(page, saleBody());
  assert.equal(out.error, 'Falha ao salvar a venda neste computador. Ela não foi enviada.');
  assert.deepEqual(await badge(page), { text: 'Sem internet · Falha local', background: RED });
  await page.evaluate(() => window.LMOffline.openPanel());
  assert.match(await panelText(page), /Falha ao salvar a venda neste computador\. Ela não foi enviada\./);
  assert.equal(env.cloud.received('POST', '/vendas').length, 0);
});

test('legacy file of the old Windows version: badge suffix and panel notice', async (t) => {
  const cases = [
    { file: '{}', suffix: true, notice: 'Arquivo de pendências antigo precisa de revisão Foram preservados em %APPDATA%\\Lumora\\queue.json.', bold: true },
    { file: '[{},{},{}]', suffix: true, notice: '3 registro(s) da versão antiga do Windows. Foram preservados em %APPDATA%\\Lumora\\queue.json. Precisam de conferência da empresa e do usuário antes de serem recuperados; não serão enviados automaticamente.' },
    { file: '[]', suffix: false },
  ];
  const browser = await env.browser(t);
  for (const c of cases) {
    env.host.writeLegacyQueue(c.file);
    const page = await openApp(browser.context, { token: makeToken({ tenant: TENANT_A, sub: '7' }) });
    const b = await badge(page);
    assert.equal(b.text, c.suffix ? 'Conectado · Pendências do Windows antigo' : 'Conectado', c.file);
    await page.evaluate(() => window.LMOffline.openPanel());
    const text = await panelText(page);
    if (c.notice) assert.ok(text.includes(c.notice), c.file + ': ' + text);
    else assert.ok(!text.includes('Windows'), c.file);
    const bold = await page.evaluate(() => [...document.querySelectorAll('#lmSyncDialog b')].map((b) => b.textContent));
    assert.equal(bold.includes('Arquivo de pendências antigo precisa de revisão'), !!c.bold, c.file);
    await page.close();
  }
  env.host.writeLegacyQueue('[]');
});

test('panel: status line, waiting cards, the 15 latest confirmations, escaped texts', async (t) => {
  const { page } = await app(t);
  const evil = '<img src=x onerror="window.lmOwned=1">';
  const confirmed = Array.from({ length: 20 }, (_, k) => outboxEntry({
    id: 'c' + k, owner: ME, status: 'SINCRONIZADA', created_at: T0 - 100000 + k,
    result: { venda_id: 500 + k, total: 1, troco: 0 }, synced_at: T0 - 50000 + k * 1000,
  }));
  await seedOutbox(page, [
    ...confirmed,
    outboxEntry({ id: 'never-tried', owner: ME, created_at: T0 - 2000,
      body: saleBody({ client_operation_id: 'never-tried', unidade_id: 2, caixa_terminal_id: 4, forma_pagamento: 'PIX', offline_caixa_id: 9 }) }),
    outboxEntry({ id: 'id<b>x</b>', owner: ME, status: 'ERRO', erro: evil, attempts: 3, created_at: T0 - 1000,
      body: { client_operation_id: 'id<b>x</b>', forma_pagamento: '<i>PIX</i>' } }),
    outboxEntry({ id: 'other-user', owner: TENANT_A + ':8', created_at: T0 }),
  ]);
  await page.evaluate(() => window.LMOffline.openPanel());
  assert.equal(await page.evaluate(() => document.getElementById('lmSyncDialog').open), true);
  const text = await panelText(page);
  const contact = await page.evaluate(() => new Date(Date.now()).toLocaleString('pt-BR'));
  const lines = text.split('\n').map((l) => l.trim()).filter(Boolean);
  assert.equal(lines[0], 'Conexão e sincronização');
  assert.equal(lines[1], 'Servidor acessível · Último contato: ' + contact);
  assert.equal(lines[2], 'As vendas pendentes estão salvas neste navegador e só são enviadas pela conta que as registrou. Não limpe os dados do navegador nem remova o perfil enquanto houver pendências.');
  assert.ok(lines.includes('Pendentes (2)'));
  const created = await page.evaluate((ms) => new Date(ms).toLocaleString('pt-BR'), T0 - 2000);
  const card = lines.slice(lines.indexOf('Pendentes (2)') + 1, lines.indexOf('Pendentes (2)') + 6);
  assert.deepEqual(card, [
    'Aguardando envio',
    created + ' · Loja 2 · Terminal 4 · PIX',
    'Identificação: never-tried · Tentativas: 0',
    'Aguardando conexão e envio.',
    'Em conflito de estoque ou caixa, confira a operação antes de tentar novamente. Não refaça a venda para substituir este registro.',
  ]);
  assert.ok(lines.includes('Conflito: precisa de conferência'));
  assert.ok(lines.some((l) => l.endsWith('· Loja 0 · Terminal 0 · <i>PIX</i>')));
  assert.ok(lines.includes('Identificação: id<b>x</b> · Tentativas: 3'));
  assert.ok(lines.includes(evil));
  assert.equal(await page.evaluate(() => document.querySelectorAll('#lmSyncDialog img, #lmSyncDialog i').length), 0);
  assert.equal(await page.evaluate(() => window.lmOwned), undefined);

  const heading = lines.indexOf('Últimas confirmações neste computador');
  const shown = lines.slice(heading + 1);
  assert.equal(shown.length, 15);
  const expected = [];
  for (let k = 19; k >= 5; k--) {
    expected.push('✓ Venda #' + (500 + k) + ' — ' + await page.evaluate((ms) => new Date(ms).toLocaleString('pt-BR'), T0 - 50000 + k * 1000));
  }
  assert.deepEqual(shown, expected);

  const buttons = await page.evaluate(() => [...document.querySelectorAll('#lmSyncDialog button')].map((b) => [b.id, b.textContent]));
  assert.deepEqual(buttons, [
    ['lmSyncNow', 'Conferir conexão e tentar novamente'], ['lmSyncExport', 'Exportar cópia das pendências'],
    ['lmSyncPersist', 'Proteger armazenamento local'], ['lmSyncClose', 'Fechar'],
  ]);
  assert.equal(await page.evaluate(() => document.getElementById('lmSyncMessage').getAttribute('aria-live')), 'polite');
  await page.click('#lmSyncClose');
  assert.equal(await page.evaluate(() => document.getElementById('lmSyncDialog').open), false);
  // The badge opens it again.
  await page.click('#lmOfflineBadge');
  // The panel reads the outbox before it opens.
  await until(() => page.evaluate(() => document.getElementById('lmSyncDialog').open), { what: 'the panel' });
});

test('panel: signed out, offline, nothing stored', async (t) => {
  const { browser, page } = await app(t);
  await seedOutbox(page, [outboxEntry({ id: 'kept', owner: ME, created_at: T0 })]);
  await signOut(page);
  await browser.context.setOffline(true);
  await page.evaluate(() => window.LMOffline.openPanel());
  const lines = (await panelText(page)).split('\n').map((l) => l.trim()).filter(Boolean);
  assert.ok(lines[1].startsWith('Sem internet · Último contato: '));
  assert.ok(lines.includes('Entre novamente na conta original para consultar e enviar as vendas salvas.'));
  assert.ok(lines.includes('Pendentes (0)'));
  assert.ok(lines.includes('Nenhuma venda pendente nesta conta.'));
  assert.ok(lines.includes('Nenhuma confirmação registrada nesta versão.'));
  assert.equal((await outbox(page)).length, 1, 'records stay stored');
});

test('panel retry: probes, runs by hand (refused records too) and refills the panel', async (t) => {
  const { page } = await app(t);
  await seedOutbox(page, [
    outboxEntry({ id: 'r1', owner: ME, status: 'BLOQUEADA', erro: 'Sessão expirada.', attempts: 1, created_at: T0 }),
    outboxEntry({ id: 'r2', owner: ME, next_attempt: T0 + 999999, attempts: 2, created_at: T0 + 1 }),
  ]);
  await page.evaluate(() => window.LMOffline.openPanel());
  assert.ok((await panelText(page)).includes('Pendentes (2)'));
  const probes = env.cloud.received('GET', '/health').length;
  await page.click('#lmSyncNow');
  await until(async () => (await panelText(page)).includes('Pendentes (0)'), { what: 'the refilled panel' });
  assert.equal(env.cloud.received('GET', '/health').length, probes + 1);
  assert.deepEqual(env.cloud.received('POST', '/vendas').map((r) => r.json.client_operation_id), ['r1', 'r2']);
  assert.equal(await page.evaluate(() => document.getElementById('lmSyncNow').disabled), false);
  assert.ok((await panelText(page)).includes('✓ Venda #'));

  // With the cloud gone the probe fails: nothing is sent, the panel is refilled all the same.
  await seedOutbox(page, [outboxEntry({ id: 'r3', owner: ME, created_at: T0 + 2 })]);
  await env.cloud.stop();
  await page.click('#lmSyncNow');
  await until(async () => (await panelText(page)).includes('Pendentes (1)'), { what: 'the refilled panel' });
  assert.ok((await panelText(page)).includes('Conexão com o servidor não confirmada'));
});

test('export: the waiting sales of this account, no headers and no token', async (t) => {
  const { page, token } = await app(t);
  const old = makeToken({ tenant: TENANT_A, sub: '7', exp: 1000 });
  await seedOutbox(page, [
    outboxEntry({ id: 'e1', owner: ME, created_at: T0 - 3 }),
    outboxEntry({ id: 'e2', owner: undefined, status: 'ERRO', erro: 'Produto inativo.', attempts: 2, created_at: T0 - 2,
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + old } }),
    outboxEntry({ id: 'e3', owner: ME, status: 'SINCRONIZADA', created_at: T0 - 1 }),
    outboxEntry({ id: 'e4', owner: TENANT_A + ':8', created_at: T0 }),
  ]);
  await page.evaluate(() => window.LMOffline.openPanel());
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#lmSyncExport')]);
  assert.equal(download.suggestedFilename(), `lumora-pendencias-${T0 + 1000}.json`);
  const text = fs.readFileSync(await download.path(), 'utf8');
  assert.ok(!text.includes(token.split('.')[1]) && !text.includes(old.split('.')[1]), 'no token in the file');
  assert.ok(!/authorization|headers/i.test(text));
  assert.equal(text, JSON.stringify(JSON.parse(text), null, 2), 'indented by two blanks');
  const file = JSON.parse(text);
  assert.deepEqual(Object.keys(file), ['format', 'exported_at', 'items']);
  assert.equal(file.format, 'lumora-pendencias-v1');
  assert.equal(file.exported_at, new Date(T0 + 1000).toISOString());
  assert.deepEqual(file.items.map((i) => i.id), ['e1', 'e2']);
  assert.deepEqual(Object.keys(file.items[0]), ['id', 'owner', 'body', 'created_at', 'status', 'attempts']);
  assert.deepEqual(Object.keys(file.items[1]), ['id', 'body', 'created_at', 'status', 'erro', 'attempts']);
  assert.equal(file.items[1].erro, 'Produto inativo.');
  assert.deepEqual(file.items[0].body, (await outbox(page)).find((r) => r.id === 'e1').body);
  assert.deepEqual([file.items[0].owner, file.items[0].created_at, file.items[0].status, file.items[0].attempts], [ME, T0 - 3, 'PENDENTE', 0]);
});

test('storage protection: granted and refused', async (t) => {
  for (const granted of [false, true]) {
    const { page } = await app(t);
    if (granted) await grantPersistentStorage(page);
    await page.evaluate(() => window.LMOffline.openPanel());
    await page.click('#lmSyncPersist');
    const want = granted ? 'Proteção de armazenamento concedida pelo navegador.'
      : 'O navegador não concedeu a proteção. Mantenha uma cópia exportada das pendências.';
    await until(async () => (await page.textContent('#lmSyncMessage')) === want, { what: want });
    assert.equal(await page.evaluate(() => navigator.storage.persisted()), granted);
  }
});

test('a sale offline then online, seen from the badge and the panel', async (t) => {
  const { browser, page } = await app(t, { clock: true, pauseAt: undefined });
  await browser.context.setOffline(true);
  const body = saleBody();
  await sell(page, body);
  assert.deepEqual(await badge(page), { text: 'Sem internet · 1 venda(s) pendente(s)', background: ORANGE });
  await browser.context.setOffline(false);
  await until(async () => (await badge(page)).text === 'Conectado', { what: 'delivery on reconnection' });
  await lockFree(page);
  await page.evaluate(() => window.LMOffline.openPanel());
  assert.ok((await panelText(page)).includes('✓ Venda #' + env.cloud.sales.get(body.client_operation_id).answer.venda_id));
});
