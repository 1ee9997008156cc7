// Electronic invoices in Chromium through the real host, the real local cloud and the local
// homologation authoriser: the A1 installed through the fiscal panel (wrong password and expired
// certificate refused), communication test and readiness, a note emitted from a finalised order
// (its XML verified by xmlsec1 against the certificate and the official schema, its DANFE read
// back), a rejection shown and resent, two emissions racing, and payloads shown as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { useRealStack, signedInPage, nextToast, setCloudClock } from '../lib/stack.mjs';
import { ORIGIN } from '../lib/host.mjs';
import { until } from '../lib/offline.mjs';
import { CNPJ, PASSWORD_A1, call, fiscalCompany, finalisedOrder, makeA1, sh, startAuthoriser, tempDir } from './fiscal-kit.mjs';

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
  const installed = await call(env, company, 'POST', '/fiscal/certificado-a1',
    { arquivo_base64: fs.readFileSync(a1.pfx).toString('base64'), senha: PASSWORD_A1, nome_arquivo: 'a1.pfx' });
  assert.equal(installed.status, 200, JSON.stringify(installed.json));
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
  await call(env, company, 'POST', '/fiscal/certificado-a1',
    { arquivo_base64: fs.readFileSync(a1.pfx).toString('base64'), senha: PASSWORD_A1, nome_arquivo: 'a1.pfx' });
  const second = await signedInPage(env, t, { company });
  const orders = [await finalisedOrder(env, company), await finalisedOrder(env, company)];
  const results = await Promise.all([emitThroughDialogue(first.page, orders[0]), emitThroughDialogue(second.page, orders[1])]);
  const numbers = results.map((d) => /^NF-e (\d+) AUTORIZADA/.exec(d.at(-1)[1])?.[1]).sort();
  assert.deepEqual(numbers, ['1', '2']);
});
