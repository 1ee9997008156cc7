// One unit's catalogue as a shop of some years has it, written straight into the company's
// database with the service stopped (through the API it would take most of an hour): products
// and services, warehouses, months of stock journal, minimums, and photos for some products.
//
// The journal is made as the service keeps it: every balance is the sum of its movements, each
// movement after the opening ones is a manual entry or exit in time order, and an exit never
// takes a product's balance in a warehouse to zero or below. Movement ids follow time.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { isoSaoPaulo, sqlText, sqlite } from '../lib.mjs';

const KINDS = [
  ['Arroz', 'Mercearia'], ['Feijão', 'Mercearia'], ['Café', 'Mercearia'], ['Açúcar', 'Mercearia'],
  ['Leite', 'Laticínios'], ['Queijo', 'Laticínios'], ['Sabonete', 'Higiene'], ['Xampu', 'Higiene'],
  ['Detergente', 'Limpeza'], ['Desinfetante', 'Limpeza'], ['Biscoito', 'Mercearia'], ['Macarrão', 'Mercearia'],
  ['Óleo', 'Mercearia'], ['Refrigerante', 'Bebidas'], ['Suco', 'Bebidas'], ['Água', 'Bebidas'],
];
const BRANDS = ['Bom Dia', 'Campo Verde', 'Sol Nascente', 'Estrela', 'Boa Mesa', 'Vale Real', 'Serrano'];
const SERVICES = ['Entrega em domicílio', 'Montagem de cesta', 'Embalagem para presente', 'Instalação'];
const EXTRA_WAREHOUSES = ['Depósito dos fundos', 'Vitrine da loja'];
const DAY = 86400000;

// Writes the unit's catalogue into `db`; returns the rows written and what the figures are
// checked against. `movements` is the size of the whole journal, the demo products' own
// included, from `from` to `to` (milliseconds). Every `photoEvery`-th product is marked to get a
// photo; addPhotos puts them in, so the same data can be kept without them.
export function seedCatalogue(db, { unit, user, products, movements, from, to, photoEvery, scratch }) {
  let seed = 20261216;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
  const pick = (n) => Math.floor(rnd() * n);

  const firstProduct = Number(sqlite(db, 'SELECT COALESCE(MAX(id), 0) + 1 FROM produtos'));
  const firstWarehouse = Number(sqlite(db, 'SELECT COALESCE(MAX(id), 0) + 1 FROM depositos'));
  const main = Number(sqlite(db, `SELECT id FROM depositos WHERE unidade_id = ${unit} AND ativo = 1 ORDER BY principal DESC, id LIMIT 1`));
  const warehouses = [main, ...EXTRA_WAREHOUSES.map((_, i) => firstWarehouse + i)];

  // Products: every 100th a service; kind, brand and size make names a shop has.
  const rows = [];
  for (let i = 0; i < products; i++) {
    const id = firstProduct + i;
    const [kind, categoria] = KINDS[i % KINDS.length];
    const marca = BRANDS[Math.floor(i / KINDS.length) % BRANDS.length];
    const servico = i % 100 === 99;
    const weighed = !servico && kind === 'Queijo';
    rows.push({
      id, servico, weighed, marca, categoria: servico ? 'Serviços' : categoria,
      codigo: 'P' + String(i + 1).padStart(5, '0'),
      barras: servico ? '' : '789' + String(1000000000 + i).padStart(10, '0'),
      nome: servico ? `${SERVICES[i % SERVICES.length]} ${i + 1}` : `${kind} ${marca} ${weighed ? 'kg' : 50 + (i % 950) + ' g'}`,
      custo: 50 + (i * 37) % 4000,
      photo: !servico && i % photoEvery === 0,
    });
  }
  for (const r of rows) r.preco = r.custo + 30 + (r.id * 13) % 2500;
  const stocked = rows.filter((r) => !r.servico);

  // Opening balances at the start of the journal: every product in the main warehouse, some in
  // the others too.
  const pairs = [];
  const moves = [];
  const unitOf = (r) => (r.weighed ? 1 : 1000);
  for (const r of stocked) {
    warehouses.forEach((w, k) => {
      if (k > 0 && (r.id + k) % (k + 2) !== 0) return;
      const q = (20 + pick(180)) * 1000;
      const pair = { r, w, balance: q };
      pairs.push(pair);
      moves.push({ at: from + pick(3600000), r, w, q, origem: 'SALDO INICIAL', nota: 'Estoque inicial do cadastro' });
    });
  }
  // Then entries and exits at random moments until the end, in time order.
  const rest = movements - moves.length - Number(sqlite(db, 'SELECT COUNT(*) FROM estoque_movimentos'));
  if (rest < 0) throw new Error(`${movements} movements cannot hold the ${moves.length} opening balances`);
  const times = Array.from({ length: rest }, () => from + 3600000 + pick(to - from - 3600000)).sort((a, b) => a - b);
  for (const at of times) {
    const pair = pairs[pick(pairs.length)];
    const step = unitOf(pair.r);
    let q = -(1 + pick(10)) * 1000 - pick(1000 / step) * step;
    let nota = ['Avaria', 'Consumo interno', 'Saída para troca', 'Saída manual'][pick(4)];
    if (rnd() < 0.35 || pair.balance + q <= 0) {
      q = (5 + pick(60)) * 1000;
      nota = 'Reposição NF ' + (10000 + pick(90000));
    }
    pair.balance += q;
    moves.push({ at, r: pair.r, w: pair.w, q, origem: 'AJUSTE MANUAL', nota });
  }
  moves.sort((a, b) => a.at - b.at);

  // Minimums from the final balances: one product in twelve below its minimum, one in four with
  // a minimum it is above, the rest without one.
  const total = new Map();
  for (const p of pairs) total.set(p.r.id, (total.get(p.r.id) || 0) + p.balance);
  let critical = 0;
  stocked.forEach((r, i) => {
    const t = total.get(r.id);
    r.minimo = 0;
    if (i % 12 === 0) {
      r.minimo = t + (1 + (i % 7)) * 1000;
      critical++;
    } else if (i % 4 === 1) r.minimo = Math.floor(t / 4000) * 1000;
  });

  const file = fs.openSync(scratch, 'w');
  const write = (s) => fs.writeSync(file, s);
  write('PRAGMA journal_mode=WAL;\nBEGIN;\n');
  // The service's own opening movements of the demo products start the journal too.
  write(`UPDATE estoque_movimentos SET criado_em = ${sqlText(isoSaoPaulo(from))};\n`);
  EXTRA_WAREHOUSES.forEach((nome, i) => write(
    `INSERT INTO depositos (id, nome, codigo, unidade_id, principal) VALUES (${firstWarehouse + i}, ${sqlText(nome)}, 'D${i + 2}', ${unit}, 0);\n`));
  for (let i = 0; i < rows.length; i += 500) {
    write('INSERT INTO produtos (id, tipo_cadastro, codigo, codigo_barras, gtin_ean, nome, marca, categoria, unidade, '
      + 'custo_centavos, preco_centavos, estoque_minimo_mil, localizacao, ncm) VALUES\n');
    write(rows.slice(i, i + 500).map((r) => `(${r.id}, '${r.servico ? 'SERVICO' : 'PRODUTO'}', ${sqlText(r.codigo)}, `
      + `${sqlText(r.barras)}, ${sqlText(r.barras)}, ${sqlText(r.nome)}, ${sqlText(r.marca)}, ${sqlText(r.categoria)}, `
      + `'${r.weighed ? 'KG' : 'UN'}', ${r.custo}, ${r.preco}, ${r.minimo || 0}, 'Corredor ${1 + (r.id % 20)}', `
      + `'${r.servico ? '' : '190590' + String(r.id % 100).padStart(2, '0')}')`).join(',\n') + ';\n');
  }
  for (let i = 0; i < moves.length; i += 1000) {
    write('INSERT INTO estoque_movimentos (produto_id, deposito_id, quantidade_mil, tipo, origem, origem_id, criado_em, usuario_id, observacao) VALUES\n');
    write(moves.slice(i, i + 1000).map((m) => `(${m.r.id}, ${m.w}, ${m.q}, '${m.q < 0 ? 'SAIDA' : 'ENTRADA'}', `
      + `'${m.origem}', 0, '${isoSaoPaulo(m.at)}', ${user}, ${sqlText(m.nota)})`).join(',\n') + ';\n');
  }
  write('COMMIT;\n');
  fs.closeSync(file);
  execFileSync('sqlite3', ['-bail', db, `.read ${scratch}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  fs.rmSync(scratch);

  return {
    rows,
    products: rows.length,
    services: rows.length - stocked.length,
    photos: rows.filter((r) => r.photo).length,
    warehouses: warehouses.length,
    movements: Number(sqlite(db, 'SELECT COUNT(*) FROM estoque_movimentos')),
    critical,
  };
}

// Puts the photos in: one transaction, photoFor(product index, code) → data URL.
export function addPhotos(db, rows, photoFor, scratch) {
  const file = fs.openSync(scratch, 'w');
  fs.writeSync(file, 'BEGIN;\n');
  rows.forEach((r, i) => {
    if (r.photo) fs.writeSync(file, `UPDATE produtos SET imagem_path = '${photoFor(i, r.codigo)}' WHERE id = ${r.id};\n`);
  });
  fs.writeSync(file, 'COMMIT;\n');
  fs.closeSync(file);
  execFileSync('sqlite3', ['-bail', db, `.read ${scratch}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  fs.rmSync(scratch);
}

// What the journal says, worked out by sqlite3 alone: the unit's stock value at cost (reais,
// each product's rounded to the cent), the products below their minimum, and the movements of
// [start, end] (dates YYYY-MM-DD).
export function journalFigures(db, unit, start, end) {
  const [custo, abaixo, mes, negativos] = sqlite(db, `
    WITH saldo AS (SELECT m.produto_id, SUM(m.quantidade_mil) AS q FROM estoque_movimentos m
                   JOIN depositos d ON d.id = m.deposito_id WHERE d.unidade_id = ${unit} GROUP BY m.produto_id)
    SELECT (SELECT printf('%.2f', SUM(ROUND(s.q * p.custo_centavos / 1000.0)) / 100.0) FROM saldo s JOIN produtos p ON p.id = s.produto_id),
           (SELECT COUNT(*) FROM saldo s JOIN produtos p ON p.id = s.produto_id WHERE s.q < p.estoque_minimo_mil),
           (SELECT COUNT(*) FROM estoque_movimentos m JOIN depositos d ON d.id = m.deposito_id
            WHERE d.unidade_id = ${unit} AND substr(m.criado_em, 1, 10) BETWEEN '${start}' AND '${end}'),
           (SELECT COUNT(*) FROM (SELECT SUM(quantidade_mil) q FROM estoque_movimentos GROUP BY produto_id, deposito_id) WHERE q < 0);`)
    .split('|');
  return { custo: Number(custo), abaixo: Number(abaixo), mes: Number(mes), negativos: Number(negativos) };
}
