// What the fiscal browser tests share: the local homologation authoriser running beside the
// local cloud (named in the cloud's sefaz.json), throwaway A1 certificates made with the openssl
// program, a company fiscally ready, finalised orders, and readers for the XML and the DANFE.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildDir } from '../lib/host.mjs';
import { companySql, q } from '../sales/counter.mjs';

export const CNPJ = '12345678000195';
export const PASSWORD_A1 = 'senha-a1-do-teste';

function openssl(args, cwd) {
  return execFileSync('openssl', args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// A folder removed when the test process ends.
export function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-fiscal-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A PKCS #12 file whose certificate names the company as ICP-Brasil does ("NAME:CNPJ"); its
// path and the certificate's PEM (for xmlsec1 --verify).
export function makeA1(dir, { cn = 'EMPRESA FISCAL LTDA:' + CNPJ, password = PASSWORD_A1, days = 365, name = 'a1' } = {}) {
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', name + '.key', '-out', name + '.pem',
    '-days', String(days), '-subj', '/C=BR/O=ICP-Brasil Teste/CN=' + cn], dir);
  openssl(['pkcs12', '-export', '-in', name + '.pem', '-inkey', name + '.key', '-out', name + '.pfx',
    '-passout', 'pass:' + password], dir);
  return { pfx: path.join(dir, name + '.pfx'), pem: path.join(dir, name + '.pem') };
}

// lumora-homolog-authoriser on an ephemeral port with a server certificate for 127.0.0.1; the
// cloud finds it through sefaz.json in its data folder (read on every use). habilitados: the
// file of enabled CNPJs, which the test may rewrite.
export async function startAuthoriser(env, t) {
  const dir = tempDir();
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-out', 'cert.pem', '-days', '2',
    '-subj', '/CN=Autorizador local', '-addext', 'subjectAltName=IP:127.0.0.1'], dir);
  const habilitados = path.join(dir, 'habilitados.txt');
  fs.writeFileSync(habilitados, CNPJ + '\n');
  const portFile = path.join(dir, 'port');
  const bin = path.join(buildDir(), 'cloud', 'lumora-homolog-authoriser');
  const proc = spawn(bin, ['--listen', '127.0.0.1:0', '--tls-cert', path.join(dir, 'cert.pem'), '--tls-key', path.join(dir, 'key.pem'),
    '--habilitados', habilitados, '--port-file', portFile], { stdio: 'ignore' });
  t.after(() => proc.kill('SIGTERM'));
  const deadline = Date.now() + 10000;
  while (!fs.existsSync(portFile)) {
    if (Date.now() > deadline) throw new Error('lumora-homolog-authoriser did not start');
    await new Promise((r) => setTimeout(r, 25));
  }
  const port = fs.readFileSync(portFile, 'utf8').trim();
  const base = `https://127.0.0.1:${port}/ws/`;
  fs.writeFileSync(path.join(env.cloud.dataDir, 'sefaz.json'), JSON.stringify({
    ca_file: path.join(dir, 'cert.pem'),
    autorizadores: { '*': { HOMOLOGACAO: { nome: 'Autorizador local de homologação', NFeAutorizacao4: base + 'NFeAutorizacao4', NFeStatusServico4: base + 'NFeStatusServico4' } } },
  }));
  return { dir, habilitados, enable: (cnpjs) => fs.writeFileSync(habilitados, cnpjs.join('\n') + '\n') };
}

export async function call(env, company, method, p, body) {
  const r = await env.cloud.call(method, p, { token: company.token, body });
  return r;
}

// Company data, fiscal configuration and products with NCM and CSOSN (the certificate is
// installed by the test, through the panel).
export async function fiscalCompany(env, company, { razao = 'Emissora de Teste Ltda', produto } = {}) {
  const empresa = await call(env, company, 'PUT', '/empresa', { nome_fantasia: 'Emissora', razao_social: razao,
    documento: '12.345.678/0001-95', telefone: '(91) 3222-1111', email: 'fiscal@example.com', endereco: 'Av. Presidente Vargas, 100' });
  assert.equal(empresa.status, 200, JSON.stringify(empresa.json));
  const cfg = await call(env, company, 'PUT', '/fiscal/config', { habilitado: true, ambiente: 'HOMOLOGACAO', modelo: 55, serie: 1,
    proximo_numero: 1, inscricao_estadual: '151234567', crt: 1, uf: 'PA', codigo_municipio: '1501402', municipio: 'Belém',
    logradouro: 'Av. Presidente Vargas', numero: '100', complemento: '', bairro: 'Campina', cep: '66010-000',
    cfop_interno: '5102', cfop_interestadual: '6102', natureza_operacao: 'VENDA DE MERCADORIA' });
  assert.equal(cfg.status, 200, JSON.stringify(cfg.json));
  // Orders paid by PIX are finalised into the terminal's open cash session.
  const cash = await call(env, company, 'POST', '/caixa/abrir', { unidade_id: 1, caixa_terminal_id: 1, valor_abertura: 0 });
  assert.equal(cash.status, 201, JSON.stringify(cash.json));
  companySql(env, company.tenant_schema, "UPDATE produtos SET ncm = '22030000', csosn = '102', origem_fiscal = '0';"
    + (produto ? `UPDATE produtos SET nome = ${q(produto)} WHERE id = 2;` : ''));
}

// A finalised order of product 2 paid by PIX, for the customer given.
export async function finalisedOrder(env, company, clienteId = null) {
  const created = await call(env, company, 'POST', '/pedidos-venda', { unidade_id: 1, cliente_id: clienteId, vendedor_id: null,
    forma_pagamento: 'PIX', desconto: 0, observacao: '', observacao_interna: '',
    itens: [{ produto_id: 2, quantidade: 2, preco: 12.5, desconto: 0 }] });
  assert.equal(created.status, 201, JSON.stringify(created.json));
  const fin = await call(env, company, 'POST', `/pedidos-venda/${created.json.id}/finalizar`,
    { deposito_id: 1, caixa_terminal_id: 1, valor_recebido: 0 });
  assert.equal(fin.status, 200, JSON.stringify(fin.json));
  return created.json.id;
}

export function sh(cmd, args) {
  try {
    return { code: 0, out: execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }) };
  } catch (e) {
    return { code: e.status, out: String(e.stdout) + String(e.stderr) };
  }
}
