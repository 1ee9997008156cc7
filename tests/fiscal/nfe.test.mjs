// Electronic invoices in Chromium through the real host, the real local cloud and the local
// homologation authoriser: the A1 installed through the fiscal panel (wrong password and expired
// certificate refused), communication test and readiness, a note emitted from a finalised order
// (its XML verified by xmlsec1 against the certificate and the official schema, its DANFE read
// back), a rejection shown and resent, two emissions racing, a note left in processing settled
// through the emission dialogue, and markup in every name a note
// carries shown as text on every fiscal screen, escaped in the XML and printed in the DANFE.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { useRealStack, signedInPage, nextToast, setCloudClock, setCloudFaults } from '../lib/stack.mjs';
import { assertInert } from '../lib/page.mjs';
import { companySql, q } from '../sales/counter.mjs';
import { ORIGIN } from '../lib/host.mjs';
import { until } from '../lib/offline.mjs';
import { CNPJ, PASSWORD_A1, call, fiscalCompany, finalisedOrder, installA1, makeA1, sh, startAuthoriser, tempDir } from './fiscal-kit.mjs';

const env = useRealStack();
const PAYLOAD = '<img src=x onerror="window.lmXss=1">';
// The issuer's name is printed large in the DANFE's header: a payload that fits one line there.
const ISSUER = 'Emissora <script>lmXss=1</script>';
const SCHEMAS = execFileSync(path.resolve('scripts/nfe-schemas'), { encoding: 'utf8' }).trim();

const dialogsOf = (page, type) => page.lmDialogs.filter(([t]) => t === type).map(([, m]) => m);

async function noInjection(page) {
  assert.equal(await page.evaluate(() => window.lmXss), undefined);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
}

// Runs the emission dialogue of an order as the sales centre starts it: the password typed in
// the masked field, the confirmation accepted (the page answers dialogs), and the final alert.
async function emitThroughDialogue(page, pedido, senha = PASSWORD_A1) {
  const before = page.lmDialogs.length;
  await page.evaluate((id) => { window.lmEmission = emitirNFePedido(id); }, pedido);
  await page.waitForSelector('#nfe_senha');
  await page.fill('#nfe_senha', senha);
  await page.click('#nfe_senha_ok');
  await page.evaluate(() => window.lmEmission);
  return page.lmDialogs.slice(before);
}

async function installThroughPanel(page, file, senha) {
  await page.setInputFiles('#fc_cert_arquivo', file);
  await page.fill('#fc_cert_senha', senha);
  return nextToast(page, () => page.click('button:has-text("Instalar / substituir A1")'));
}

async function customer(env, company, nome) {
  const r = await call(env, company, 'POST', '/clientes-v28', { nome, documento: '529.982.247-25', email: 'c@example.com' });
  assert.equal(r.status, 201, JSON.stringify(r.json));
  return r.json.id;
}

async function fetchFile(page, p) {
  return page.evaluate(async (url) => {
    const res = await fetch(url, { headers: { Authorization: 'Bearer ' + localStorage.getItem('lm_token') } });
    const bytes = new Uint8Array(await res.arrayBuffer());
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return { status: res.status, type: res.headers.get('content-type'), base64: btoa(s) };
  }, ORIGIN + p);
}

test('the A1 goes in through the panel, a finalised order becomes an authorised note, verified and printed', async (t) => {
  await startAuthoriser(env, t);
  const { company, page } = await signedInPage(env, t);
  await fiscalCompany(env, company, { razao: ISSUER, produto: 'Produto ' + PAYLOAD });
  const dir = tempDir();
  const a1 = makeA1(dir);

  await page.evaluate(() => fiscalConfigTela());
  await page.waitForSelector('#fc_cert_arquivo');
  assert.match(await page.textContent('#fc_cert_status'), /Status: Ainda não configurado/);
  const wrong = await installThroughPanel(page, a1.pfx, 'senha-errada');
  assert.deepEqual(wrong, ['error', 'Senha do certificado incorreta.']);
  assert.equal(await page.inputValue('#fc_cert_senha'), 'senha-errada', 'a refused install keeps the password typed');
  // Two years on, by the service's clock, the same certificate has expired.
  setCloudClock(new Date(Date.now() + 2 * 365 * 86400e3));
  const expired = await installThroughPanel(page, a1.pfx, PASSWORD_A1);
  assert.equal(expired[0], 'error');
  assert.match(expired[1], /^Certificado A1 vencido em \d\d\/\d\d\/\d{4}\.$/);
  setCloudClock(null);
  await page.setInputFiles('#fc_cert_arquivo', a1.pfx);
  await page.fill('#fc_cert_senha', PASSWORD_A1);
  await page.click('button:has-text("Instalar / substituir A1")');
  await until(() => dialogsOf(page, 'alert').includes('Certificado A1 validado e instalado com segurança.'), { what: 'install alert' });
  await page.waitForSelector('#fc_cert_status.lm-ok');
  const status = await page.textContent('#fc_cert_status');
  assert.match(status, /✓ Certificado A1 configurado/);
  assert.match(status, new RegExp('Titular: EMPRESA FISCAL LTDA:' + CNPJ));
  assert.match(status, /Ambiente atual: Homologação/);
  assert.equal(await page.inputValue('#fc_cert_senha'), '');

  await page.fill('#fc_cert_senha', PASSWORD_A1);
  await page.click('button:has-text("Testar comunicação SEFAZ")');
  await page.waitForSelector('#fc_teste_resultado .lm-ok');
  const result = await page.textContent('#fc_teste_resultado');
  assert.match(result, /✓ Comunicação com a SEFAZ realizada com sucesso\./);
  assert.match(result, /Autorizador: Autorizador local de homologação · Ambiente: HOMOLOGACAO · Status: 107 - /);
  assert.equal(await page.inputValue('#fc_cert_senha'), '');
  await page.waitForSelector('#fc_diagnostico .lm-fiscal-grid');
  assert.match(await page.textContent('#fc_diagnostico'), /HOMOLOGACAO · Cadastro básico preenchido/);
  assert.equal(await page.locator('#fc_diagnostico .lm-fiscal-check.rev').count(), 0);

  const pedido = await finalisedOrder(env, company, await customer(env, company, 'Cliente ' + PAYLOAD));
  // Cancelling the password sends nothing; an empty one alerts and sends nothing.
  await page.evaluate((id) => { window.lmEmission = emitirNFePedido(id); }, pedido);
  await page.click('#nfe_senha_cancelar');
  await page.evaluate(() => window.lmEmission);
  const empty = await emitThroughDialogue(page, pedido, '');
  assert.deepEqual(empty, [['alert', 'Senha do certificado não informada.']]);
  assert.equal((await call(env, company, 'GET', '/fiscal/notas')).json.length, 0);

  const dialogs = await emitThroughDialogue(page, pedido);
  assert.equal(dialogs[0][1], 'Esta é uma emissão de HOMOLOGAÇÃO, sem valor fiscal.\n\nTransmitir a NF-e nº 1 série 1 agora?');
  const [kind, message] = dialogs[1];
  assert.equal(kind, 'alert');
  const m = /^NF-e 1 AUTORIZADA em homologação\.\nProtocolo: (\d{15})\nChave: (\d{44})$/.exec(message);
  assert.ok(m, message);
  const [, protocolo, chave] = m;
  await page.waitForSelector('#nfe_tabela');
  assert.equal(await page.textContent('#nfe_autorizadas'), '1');
  const row = page.locator('#nfe_tabela tbody tr').first();
  assert.equal(await row.locator('.lm-nfe-chave').textContent(), chave);
  assert.match(await row.textContent(), new RegExp(protocolo));
  await noInjection(page);

  const download = page.waitForEvent('download');
  await row.locator('button:has-text("XML autorizado")').click();
  const file = await download;
  const xmlPath = path.join(dir, 'nota.xml');
  await file.saveAs(xmlPath);
  assert.match(file.suggestedFilename(), /^NFe-\d+\.xml$/);
  const xml = fs.readFileSync(xmlPath, 'utf8');
  assert.ok(xml.includes(`Id="NFe${chave}"`));
  assert.ok(xml.includes('<xNome>Cliente &lt;img src=x onerror="window.lmXss=1"&gt;</xNome>'), 'the payload is escaped inside the XML');
  const verified = sh('xmlsec1', ['--verify', '--id-attr:Id', 'infNFe', '--pubkey-cert-pem', a1.pem, xmlPath]);
  assert.equal(verified.code, 0, verified.out);
  const valid = sh('xmllint', ['--noout', '--nonet', '--schema', path.join(SCHEMAS, 'procNFe_v4.00.xsd'), xmlPath]);
  assert.equal(valid.code, 0, valid.out);

  const popup = page.context().waitForEvent('page');
  await row.locator('button:has-text("DANFE")').click();
  assert.match((await popup).url(), /^blob:/);
  const id = await row.getAttribute('data-nota');
  const pdf = await fetchFile(page, `/fiscal/notas/${id}/danfe.pdf`);
  assert.equal(pdf.status, 200);
  assert.equal(pdf.type, 'application/pdf');
  fs.writeFileSync(path.join(dir, 'danfe.pdf'), Buffer.from(pdf.base64, 'base64'));
  const text = sh('pdftotext', ['-layout', path.join(dir, 'danfe.pdf'), '-']).out;
  for (const expected of [chave.replace(/(\d{4})(?=\d)/g, '$1 '), ISSUER, 'Cliente ' + PAYLOAD, 'Produto ' + PAYLOAD, protocolo, '25,00'])
    assert.ok(text.includes(expected), `${expected} in the DANFE:\n${text}`);
});

test('a rejected note is shown with its code, listed with Reenviar and resent keeping its number', async (t) => {
  const authoriser = await startAuthoriser(env, t);
  const { company, page } = await signedInPage(env, t);
  await fiscalCompany(env, company);
  const a1 = makeA1(tempDir());
  await installA1(env, company, a1);
  authoriser.enable(['11222333000181']);
  const pedido = await finalisedOrder(env, company);

  const dialogs = await emitThroughDialogue(page, pedido);
  assert.deepEqual(dialogs.at(-1), ['alert', 'NF-e rejeitada pela SEFAZ.\n203 - Rejeição: Emissor não habilitado para emissão da NF-e']);
  assert.equal(await page.locator('#nfe_tabela').count(), 0, 'the screen stays');

  await page.evaluate(() => abrir('nfeout', 'Notas Fiscais de Saída'));
  await page.waitForSelector('#nfe_tabela');
  const row = page.locator('#nfe_tabela tbody tr').first();
  assert.match(await row.textContent(), /REJEITADA.*Rejeição: Emissor não habilitado/s);
  assert.equal(await row.locator('button:has-text("DANFE")').isDisabled(), true);
  assert.equal(await row.locator('button:has-text("XML de envio")').count(), 1);

  authoriser.enable([CNPJ]);
  const before = page.lmDialogs.length;
  await row.locator('button:has-text("Reenviar")').click();
  await page.waitForSelector('#nfe_senha');
  await page.fill('#nfe_senha', PASSWORD_A1);
  await page.click('#nfe_senha_ok');
  await until(() => page.lmDialogs.slice(before).some(([, msg]) => msg.startsWith('NF-e 1 AUTORIZADA')), { what: 'authorised' });
  assert.equal(page.lmDialogs[before][1], 'Corrija os dados fiscais do pedido e reenvie a NF-e?');
  await until(async () => (await page.textContent('#nfe_autorizadas').catch(() => '')) === '1', { what: 'list redrawn' });
  const notes = (await call(env, company, 'GET', '/fiscal/notas')).json;
  assert.equal(notes.length, 1);
  assert.equal(notes[0].numero, 1);
  assert.equal(notes[0].status, 'AUTORIZADA');
});

test('two windows emitting at once take two numbers', async (t) => {
  await startAuthoriser(env, t);
  const first = await signedInPage(env, t);
  const company = first.company;
  await fiscalCompany(env, company);
  const a1 = makeA1(tempDir());
  await installA1(env, company, a1);
  const second = await signedInPage(env, t, { company });
  const orders = [await finalisedOrder(env, company), await finalisedOrder(env, company)];
  const results = await Promise.all([emitThroughDialogue(first.page, orders[0]), emitThroughDialogue(second.page, orders[1])]);
  const numbers = results.map((d) => /^NF-e (\d+) AUTORIZADA/.exec(d.at(-1)[1])?.[1]).sort();
  assert.deepEqual(numbers, ['1', '2']);
});

// Text as an XML serialiser writes it inside an element.
const xmlText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
// The DANFE wraps and spaces text as its layout wants: compared without white space.
const squeezed = (s) => s.replace(/\s+/g, '');

test('markup in every name is literal text on every fiscal screen, escaped in the signed XML and printed in the DANFE', async (t) => {
  const img = '<img src=x onerror=window.__pwned=1>', tags = '</script><b data-lm-pwn>';
  // Each within what its XML field and its DANFE box hold.
  const names = {
    razao: `E ${img} &amp;`, fantasia: `F ${tags}&amp;`, cliente: `C ${img}&amp;`, produto: `P ${tags}&amp;`,
    titular: `T ${img} &amp;`, autorizador: `A ${tags}&amp;`,
  };
  await startAuthoriser(env, t, { nome: names.autorizador });
  const { company, page } = await signedInPage(env, t);
  await fiscalCompany(env, company, { razao: names.razao, fantasia: names.fantasia, produto: names.produto });
  const dir = tempDir();
  const a1 = makeA1(dir, { cn: `${names.titular}:${CNPJ}` });
  await installA1(env, company, a1);
  const pedido = await finalisedOrder(env, company, await customer(env, company, names.cliente));
  const ncm = (value) => companySql(env, company.tenant_schema, `UPDATE produtos SET ncm = ${q(value)} WHERE id = 2`);
  const blocked = `Produto ${names.produto} sem NCM válido (8 dígitos).`;
  ncm('');

  // Each place, and what it must show as text once the step has run.
  const places = [
    ['certificate holder', async () => {
      await page.evaluate(() => fiscalConfigTela());
      await page.waitForSelector('#fc_cert_status');
    }, '#fc_cert_status', 'Titular: ' + names.titular],
    ['candidate not ready', () => page.waitForSelector('#fc_homologacao .notice'),
      '#fc_homologacao', `Teste de homologação: Pedido #${pedido}: ${blocked}`],
    ['communication test', async () => {
      await page.fill('#fc_cert_senha', PASSWORD_A1);
      await page.click('button:has-text("Testar comunicação SEFAZ")');
      await page.waitForSelector('#fc_teste_resultado .lm-ok');
    }, '#fc_teste_resultado', `Autorizador: ${names.autorizador} · Ambiente: HOMOLOGACAO`],
    ['emission blocked by the preflight', async () => {
      await page.evaluate((id) => emitirNFePedido(id), pedido);
    }, null, 'NF-e ainda bloqueada:\n\n' + blocked],
    ['test emission refused', async () => {
      // The candidate is drawn ready; the product loses its NCM before the transmission.
      ncm('22030000');
      await page.evaluate(() => carregarCandidatoFiscal());
      await page.waitForSelector('button:has-text("Transmitir NF-e de teste")');
      ncm('');
      await page.fill('#fc_cert_senha', PASSWORD_A1);
      const toast = await nextToast(page, () => page.click('button:has-text("Transmitir NF-e de teste")'));
      assert.deepEqual(toast, ['error', 'NF-e ainda bloqueada: ' + blocked]);
    }, '#lm-toast-stack', 'NF-e ainda bloqueada: ' + blocked],
    ['test emission authorised', async () => {
      ncm('22030000');
      await page.evaluate(() => fiscalConfigTela());
      await page.waitForSelector('button:has-text("Transmitir NF-e de teste")');
      await page.fill('#fc_cert_senha', PASSWORD_A1);
      await page.click('button:has-text("Transmitir NF-e de teste")');
      await until(() => dialogsOf(page, 'alert').some((m) => m.startsWith('NF-e 1 AUTORIZADA em homologação.')), { what: 'authorised' });
      await page.waitForSelector('#fc_cert_status');
    }, '#fc_cert_status', 'Titular: ' + names.titular],
    ['outgoing list', async () => {
      // Texts the list shows as the service sends them.
      companySql(env, company.tenant_schema, `INSERT INTO fiscal_notas (pedido_id, serie, numero, status, ambiente, motivo,
        criado_em, atualizado_em) VALUES (${pedido}, 1, 99, ${q('S' + img)}, ${q('H' + tags)}, ${q('M' + img + tags)}, ${q('D' + tags)}, '')`);
      await page.evaluate(() => abrir('nfeout', 'Notas Fiscais de Saída'));
      await page.waitForSelector('#nfe_tabela');
    }, '#nfe_tabela', ['S' + img, 'H' + tags, 'M' + img + tags, 'D' + tags]],
  ];
  for (const [where, step, selector, expected] of places) {
    await step();
    if (selector) {
      const text = await page.textContent(selector);
      for (const e of [expected].flat()) assert.ok(text.includes(e), `${where}: ${e} in ${text}`);
    } else {
      assert.deepEqual(dialogsOf(page, 'alert').at(-1), expected, where);
    }
    await assertInert(page, where);
  }

  const row = page.locator('#nfe_tabela tbody tr', { hasText: 'AUTORIZADA' });
  const id = await row.getAttribute('data-nota');
  const download = page.waitForEvent('download');
  await row.locator('button:has-text("XML autorizado")').click();
  const xmlPath = path.join(dir, 'nota.xml');
  await (await download).saveAs(xmlPath);
  const xml = fs.readFileSync(xmlPath, 'utf8');
  for (const [element, name] of [['xNome', names.razao], ['xFant', names.fantasia], ['xNome', names.cliente], ['xProd', names.produto]])
    assert.ok(xml.includes(`<${element}>${xmlText(name)}</${element}>`), `${name} escaped in <${element}>`);
  assert.ok(!xml.includes('<img') && !xml.includes('<b ') && !xml.includes('</script>'), 'no markup of the names in the XML');
  const verified = sh('xmlsec1', ['--verify', '--id-attr:Id', 'infNFe', '--pubkey-cert-pem', a1.pem, xmlPath]);
  assert.equal(verified.code, 0, verified.out);
  const valid = sh('xmllint', ['--noout', '--nonet', '--schema', path.join(SCHEMAS, 'procNFe_v4.00.xsd'), xmlPath]);
  assert.equal(valid.code, 0, valid.out);

  const pdf = await fetchFile(page, `/fiscal/notas/${id}/danfe.pdf`);
  assert.equal(pdf.status, 200);
  fs.writeFileSync(path.join(dir, 'danfe.pdf'), Buffer.from(pdf.base64, 'base64'));
  // In drawing order: a name wrapped in its box is not interleaved with the boxes beside it.
  const text = squeezed(sh('pdftotext', ['-raw', path.join(dir, 'danfe.pdf'), '-']).out);
  for (const name of [names.razao, names.fantasia, names.cliente, names.produto])
    assert.ok(text.includes(squeezed(name)), `${name} in the DANFE:\n${text}`);
  await assertInert(page, 'the end');
});

test('a note left in processing: refused while in flight or while the authoriser is away, then settled with its own number', async (t) => {
  await startAuthoriser(env, t);
  const { company, page } = await signedInPage(env, t);
  await fiscalCompany(env, company);
  const a1 = makeA1(tempDir());
  await installA1(env, company, a1);
  const pedido = await finalisedOrder(env, company);
  t.after(() => { setCloudFaults([]); setCloudClock(null); });

  // The service stops after the authoriser authorised the note, before storing the answer.
  setCloudFaults(['nfe:depois-do-envio']);
  assert.equal((await nextToast(page, () => emitThroughDialogue(page, pedido)))[0], 'error');
  setCloudFaults([]);
  assert.deepEqual(await nextToast(page, () => emitThroughDialogue(page, pedido)),
    ['error', 'A NF-e deste pedido já está sendo transmitida.']);

  // Past the in-flight bound, with the authoriser out of reach: kept, and the reason shown.
  setCloudClock(new Date(Date.now() + 5 * 60e3));
  const settings = path.join(env.cloud.dataDir, 'sefaz.json');
  const working = fs.readFileSync(settings, 'utf8');
  fs.writeFileSync(settings, working.replace(/127\.0\.0\.1:\d+/g, '127.0.0.1:1'));
  assert.deepEqual(await nextToast(page, () => emitThroughDialogue(page, pedido)),
    ['error', 'Não foi possível consultar na SEFAZ a situação da NF-e 1, que ficou em processamento. Falha na comunicação com a SEFAZ: '
      + 'o autorizador não aceitou a conexão. Ela não será reenviada antes dessa consulta: tente novamente em instantes.']);
  const kept = (await call(env, company, 'GET', '/fiscal/notas')).json;
  assert.deepEqual(kept.map((n) => [n.numero, n.status]), [[1, 'PROCESSANDO']]);

  fs.writeFileSync(settings, working);
  const dialogs = await emitThroughDialogue(page, pedido);
  assert.match(dialogs.at(-1)[1], /^NF-e 1 AUTORIZADA em homologação\.\nProtocolo: \d{15}\nChave: \d{44}$/);
  await page.waitForSelector('#nfe_tabela');
  assert.equal(await page.textContent('#nfe_autorizadas'), '1');
  const notes = (await call(env, company, 'GET', '/fiscal/notas')).json;
  assert.deepEqual(notes.map((n) => [n.numero, n.status, n.chave_acesso]), [[1, 'AUTORIZADA', kept[0].chave_acesso]]);
});
