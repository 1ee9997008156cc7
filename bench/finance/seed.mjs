// One unit's customers, suppliers and three years of accounts payable and receivable, written
// straight into the company's database with the service stopped (through the API it would take
// hours), as the service itself keeps them:
//   - contacts with every register column filled, valid CPF/CNPJ numbers keyed as the register
//     keys them, a few inactive;
//   - accounts in cents, created in time order (ids follow creation), single ones and
//     installment series ("1/3", "2/3", … every 30 days, the last taking the remainder);
//   - settlements in time order, each on its São Paulo day, valor_pago = principal + interest −
//     discount; an account's settled principal and status follow from its settlements (PAGO when
//     all of it is settled, PARCIAL when part, ABERTO when none), data_pagamento the day of its
//     latest one; cancelled accounts never have any.
// What the summaries, the cash flow and a statement must then answer is worked out here, from
// the rows written, by `expected`.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { isoSaoPaulo, sqlText, sqlite } from '../lib.mjs';

const DAY = 86400000;
const FIRST = ['Ana', 'Bruno', 'Carla', 'Diego', 'Elaine', 'Fábio', 'Gabriela', 'Henrique', 'Isabel', 'João', 'Karina',
  'Lucas', 'Mariana', 'Nelson', 'Olívia', 'Paulo', 'Renata', 'Sérgio', 'Tatiane', 'Vinícius'];
const LAST = ['Silva', 'Souza', 'Oliveira', 'Santos', 'Pereira', 'Lima', 'Carvalho', 'Ferreira', 'Rodrigues', 'Almeida',
  'Costa', 'Gomes', 'Martins', 'Araújo', 'Barbosa', 'Ribeiro', 'Rocha', 'Dias', 'Moreira', 'Nunes'];
const TRADE = ['Comercial', 'Distribuidora', 'Atacadista', 'Indústria', 'Transportadora', 'Papelaria', 'Laticínios',
  'Mercearia', 'Auto Peças', 'Serviços'];
const PLACE = ['Bom Jesus', 'Santa Luzia', 'Nova Era', 'Boa Vista', 'São Jorge', 'Primavera', 'Horizonte', 'Aliança',
  'Paraíso', 'Esperança', 'Vale Verde', 'Três Irmãos'];
const CITIES = [['São Paulo', 'SP', '3550308', '01'], ['Campinas', 'SP', '3509502', '13'], ['Curitiba', 'PR', '4106902', '80'],
  ['Belo Horizonte', 'MG', '3106200', '30'], ['Porto Alegre', 'RS', '4314902', '90'], ['Salvador', 'BA', '2927408', '40'],
  ['Goiânia', 'GO', '5208707', '74'], ['Recife', 'PE', '2611606', '50']];
const STREETS = ['Rua das Flores', 'Avenida Brasil', 'Rua XV de Novembro', 'Rua São Bento', 'Avenida Paulista',
  'Rua da Matriz', 'Travessa do Comércio', 'Rua Sete de Setembro'];
const DISTRICTS = ['Centro', 'Jardim América', 'Vila Nova', 'Boa Vista', 'Santa Cruz', 'Industrial'];
const TERMS = ['', 'À VISTA', '7 DIAS', '15 DIAS', '30 DIAS', '30/60', 'PERSONALIZADO'];
const FORMS = ['Pix', 'Boleto', 'Dinheiro', 'Cartão de crédito', 'Transferência'];
const CHARGES = ['Carteira', 'Bancária', ''];
const RECEIVABLES = [['Venda a prazo - pedido', 'Vendas', true], ['Serviço prestado - OS', 'Serviços', true],
  ['Mensalidade', 'Mensalidades', false], ['Locação de equipamento', 'Locações', false]];
const PAYABLES = [['NF', 'Compra de mercadorias', 'Fornecedores', true], ['Aluguel da loja', '', 'Aluguel', false],
  ['Energia elétrica', '', 'Energia', false], ['Folha de pagamento', '', 'Pessoal', false],
  ['Simples Nacional', '', 'Impostos', false], ['Frete NF', 'Transporte', 'Fretes', true],
  ['Internet e telefone', '', 'Telecomunicações', false], ['Manutenção de equipamentos', '', 'Manutenção', true]];

// Calendar days as texts, as the service keeps them.
export const dayOf = (ms) => isoSaoPaulo(ms).slice(0, 10);
const dayNumber = (d) => Date.UTC(+d.slice(0, 4), +d.slice(5, 7) - 1, +d.slice(8, 10)) / DAY;
export const addDays = (d, n) => new Date((dayNumber(d) + n) * DAY).toISOString().slice(0, 10);

function checkDigits(body, weights) {
  const sum = [...body].reduce((s, c, i) => s + Number(c) * weights[i], 0);
  return sum % 11 < 2 ? 0 : 11 - (sum % 11);
}

// A valid CPF (11 digits) or CNPJ (14) made from a number, so each contact has its own.
function cpf(n) {
  let b = String(100000000 + ((n * 7919) % 899999999)).slice(0, 9);
  if (/^(\d)\1+$/.test(b)) b = '123456789';
  b += checkDigits(b, [10, 9, 8, 7, 6, 5, 4, 3, 2]);
  b += checkDigits(b, [11, 10, 9, 8, 7, 6, 5, 4, 3, 2]);
  return `${b.slice(0, 3)}.${b.slice(3, 6)}.${b.slice(6, 9)}-${b.slice(9)}`;
}

function cnpj(n) {
  let b = String(10000000 + ((n * 104729) % 89999999)) + '0001';
  b += checkDigits(b, [5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]);
  b += checkDigits(b, [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]);
  return `${b.slice(0, 2)}.${b.slice(2, 5)}.${b.slice(5, 8)}/${b.slice(8, 12)}-${b.slice(12)}`;
}

// Interest due as the service works it out: the daily rate (thousandths of a percent) over the
// days late, plus the fine (hundredths of a percent), rounded once to the cent.
function interestDue(saldo, taxaMil, multaCent, days) {
  if (days <= 0 || saldo <= 0) return 0;
  return Number((BigInt(saldo) * BigInt(taxaMil) * BigInt(days) + BigInt(saldo) * BigInt(multaCent) * 10n + 50000n) / 100000n);
}

function makeContacts(kind, count, firstId, rnd, pick, now) {
  const rows = [];
  for (let i = 0; i < count; i++) {
    const id = firstId + i;
    const juridica = kind === 'fornecedores' ? rnd() < 0.9 : rnd() < 0.2;
    const person = `${FIRST[pick(FIRST.length)]} ${LAST[pick(LAST.length)]} ${LAST[pick(LAST.length)]}`;
    const company = `${TRADE[pick(TRADE.length)]} ${PLACE[pick(PLACE.length)]} ${['Ltda', 'ME', 'EIRELI', 'S.A.'][pick(4)]}`;
    const documento = juridica ? cnpj(id + (kind === 'fornecedores' ? 500000 : 0)) : cpf(id + (kind === 'fornecedores' ? 500000 : 0));
    const [cidade, uf, ibge, cepStart] = CITIES[pick(CITIES.length)];
    const phone = () => `(${10 + pick(89)}) ${3000 + pick(6999)}-${String(pick(10000)).padStart(4, '0')}`;
    const nome = juridica ? `${company} ${i + 1}` : `${person} ${i + 1}`;
    rows.push({
      id, nome, tipo_pessoa: juridica ? 'JURIDICA' : 'FISICA', documento,
      rg_ie: juridica ? String(100000000 + pick(899999999)) : `${10 + pick(89)}.${100 + pick(899)}.${100 + pick(899)}-${pick(10)}`,
      telefone: phone(), telefone2: rnd() < 0.3 ? phone() : '', celular: `(${10 + pick(89)}) 9${8000 + pick(1999)}-${String(pick(10000)).padStart(4, '0')}`,
      email: `contato${id}@${juridica ? 'empresa' : 'email'}.com.br`,
      cep: `${cepStart}${String(pick(1000)).padStart(3, '0')}-${String(pick(1000)).padStart(3, '0')}`,
      logradouro: STREETS[pick(STREETS.length)], numero: String(1 + pick(2000)), complemento: rnd() < 0.3 ? `Sala ${1 + pick(50)}` : '',
      bairro: DISTRICTS[pick(DISTRICTS.length)], cidade, uf, codigo_municipio: ibge,
      condicao_pagamento: TERMS[pick(TERMS.length)],
      categoria_financeira: kind === 'fornecedores' ? 'Fornecedores' : 'Vendas',
      observacao: rnd() < 0.1 ? 'Atender preferencialmente pela manhã.' : '',
      documento_digitos: documento.replace(/[^0-9A-Za-z]/g, '').toUpperCase(),
      limite_credito_centavos: kind === 'clientes' ? 50000 * (1 + pick(20)) : 0,
      credito_ilimitado: kind === 'clientes' && rnd() < 0.05 ? 1 : 0,
      ativo: rnd() < 0.05 ? 0 : 1,
      criado_em: isoSaoPaulo(now - 4 * 365 * DAY + pick(365) * DAY + pick(DAY)),
    });
  }
  return rows;
}

const CONTACT_COLUMNS = ['id', 'nome', 'tipo_pessoa', 'documento', 'rg_ie', 'telefone', 'telefone2', 'celular', 'email', 'cep',
  'logradouro', 'numero', 'complemento', 'bairro', 'cidade', 'uf', 'codigo_municipio', 'condicao_pagamento',
  'categoria_financeira', 'observacao', 'documento_digitos', 'limite_credito_centavos', 'credito_ilimitado', 'ativo', 'criado_em'];

const ACCOUNT_COLUMNS = ['id', 'unidade_id', 'tipo', 'cliente_id', 'fornecedor_id', 'descricao', 'categoria', 'valor_centavos',
  'baixado_centavos', 'emissao', 'competencia', 'vencimento', 'numero_documento', 'parcela', 'forma_pagamento', 'tipo_cobranca',
  'taxa_juros_dia_mil', 'multa_centesimos', 'observacao', 'status', 'data_pagamento', 'criado_em', 'usuario_id', 'venda_id',
  'recorrencia_id'];

const SETTLEMENT_COLUMNS = ['id', 'conta_id', 'unidade_id', 'tipo', 'pago_em', 'data', 'principal_centavos', 'juros_centavos',
  'desconto_centavos', 'valor_pago_centavos', 'usuario_id', 'usuario_nome', 'observacao'];

const literal = (v) => (v === null || v === undefined ? 'NULL' : typeof v === 'number' ? String(v) : sqlText(v));

function insertRows(write, table, columns, rows) {
  for (let i = 0; i < rows.length; i += 500) {
    write(`INSERT INTO ${table} (${columns.join(', ')}) VALUES\n`);
    write(rows.slice(i, i + 500).map((r) => `(${columns.map((c) => literal(r[c])).join(', ')})`).join(',\n') + ';\n');
  }
}

// Writes the unit's contacts and accounts into `db`; `now` (milliseconds) is the service's
// clock at the time: no settlement is later than yesterday, no account emitted after now.
export function seedFinance(db, { unit, user, userName, customers, suppliers, accounts, years, now, scratch }) {
  // mulberry32: a plain linear congruence ties successive draws together (one customer would
  // get every long series).
  let seed = 20261216;
  const rnd = () => {
    seed = (seed + 0x6D2B79F5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (n) => Math.floor(rnd() * n);
  const today = dayOf(now);
  const yesterday = addDays(today, -1);

  const next = (table) => Number(sqlite(db, `SELECT COALESCE(MAX(id), 0) + 1 FROM ${table}`));
  const clientes = makeContacts('clientes', customers, next('clientes'), rnd, pick, now);
  const fornecedores = makeContacts('fornecedores', suppliers, next('fornecedores'), rnd, pick, now);

  // Who the accounts are with: one customer with many (the statement's), a few dozen regular
  // ones, the rest spread; some receivables without a customer, some payables (taxes) without
  // a supplier.
  const counterpart = (list, none) => {
    const r = rnd();
    if (r < 0.02) return list[0].id;
    if (r < 0.2) return list[1 + pick(49)].id;
    if (r < 1 - none) return list[pick(list.length)].id;
    return null;
  };

  // Documents at random moments of the years, in time order; one in ten is a series of
  // installments. Each type gets half the accounts.
  const perType = { RECEITA: Math.ceil(accounts / 2), DESPESA: Math.floor(accounts / 2) };
  const left = { ...perType };
  const docs = [];
  const from = now - years * 365 * DAY;
  while (left.RECEITA + left.DESPESA > 0) {
    const tipo = left.DESPESA === 0 || (left.RECEITA > 0 && rnd() < 0.5) ? 'RECEITA' : 'DESPESA';
    let n = rnd() < 0.9 ? 1 : [2, 3, 4, 5, 6, 10, 12][pick(7)];
    n = Math.min(n, left[tipo]);
    left[tipo] -= n;
    docs.push({ tipo, n, at: from + pick(now - from - 60000) });
  }
  docs.sort((a, b) => a.at - b.at);

  const contas = [];
  const baixas = [];
  let conta = next('financeiro_contas');
  let docNumber = 1000;
  for (const d of docs) {
    const emissao = dayOf(d.at);
    const month = `${emissao.slice(5, 7)}/${emissao.slice(0, 4)}`;
    let descricao, categoria, numero = '', cliente = null, fornecedor = null;
    docNumber += 1 + pick(3);
    if (d.tipo === 'RECEITA') {
      const [text, cat, numbered] = RECEIVABLES[pick(RECEIVABLES.length)];
      descricao = numbered ? `${text} ${docNumber}` : `${text} ${month}`;
      categoria = cat;
      numero = numbered ? String(docNumber) : '';
      cliente = counterpart(clientes, 0.08);
    } else {
      const [text, what, cat, numbered] = PAYABLES[pick(PAYABLES.length)];
      descricao = numbered ? `${text} ${docNumber}${what ? ' - ' + what : ''}` : `${text} ${month}`;
      categoria = cat;
      numero = numbered ? String(docNumber) : '';
      fornecedor = cat === 'Impostos' || cat === 'Pessoal' ? null : counterpart(fornecedores, 0.03);
    }
    const total = Math.round(Math.exp(Math.log(2000) + rnd() * (Math.log(500000) - Math.log(2000))));
    const parts = Array.from({ length: d.n }, () => Math.floor(total / d.n));
    parts[d.n - 1] += total % d.n;
    const noDue = d.n === 1 && rnd() < 0.004;
    const firstDue = d.n > 1 ? addDays(emissao, 30) : addDays(emissao, [0, 7, 10, 15, 28, 30, 45, 60][pick(8)]);
    const charged = rnd() < 0.6;
    const cancelled = rnd() < 0.03;
    const forma = FORMS[pick(FORMS.length)];
    const cobranca = CHARGES[pick(CHARGES.length)];
    for (let i = 0; i < d.n; i++) {
      const c = {
        id: conta++, unidade_id: unit, tipo: d.tipo, cliente_id: cliente, fornecedor_id: fornecedor,
        descricao, categoria, valor_centavos: parts[i], baixado_centavos: 0, emissao,
        competencia: emissao.slice(0, 8) + '01', vencimento: noDue ? '' : addDays(firstDue, 30 * i),
        numero_documento: numero, parcela: d.n > 1 ? `${i + 1}/${d.n}` : '', forma_pagamento: forma, tipo_cobranca: cobranca,
        taxa_juros_dia_mil: charged ? 33 : 0, multa_centesimos: charged ? 200 : 0,
        observacao: rnd() < 0.05 ? 'Conferir com o financeiro antes da baixa.' : '',
        status: cancelled ? 'CANCELADO' : 'ABERTO', data_pagamento: '', criado_em: isoSaoPaulo(d.at), usuario_id: user,
        venda_id: null, recorrencia_id: null,
      };
      contas.push(c);
      if (!cancelled && c.vencimento) settleSome(c);
    }
  }

  // The account's settlements, by how long ago it fell due: old ones nearly all paid, recent
  // ones mostly, those still to fall due mostly open.
  function settleSome(c) {
    const rel = dayNumber(c.vencimento) - dayNumber(today);
    const r = rnd();
    const [paid, partial] = rel < -180 ? [0.96, 0.015] : rel < 0 ? [0.85, 0.05] : [0.08, 0.05];
    if (r >= paid + partial) return;
    const clamp = (day) => (day < c.emissao ? c.emissao : day > yesterday ? yesterday : day);
    const between = (a, b) => addDays(a, pick(Math.max(1, dayNumber(b) - dayNumber(a) + 1)));
    const late = () => {
      const o = rnd();
      return o < 0.7 ? -pick(6) : o < 0.95 ? 1 + pick(20) : 21 + pick(70);
    };
    const steps = [];
    if (r < paid) {
      const last = clamp(addDays(c.vencimento, late()));
      if (rnd() < 0.15 && last > c.emissao) {
        const first = between(c.emissao, addDays(last, -1));
        steps.push([first, Math.max(1, Math.floor(c.valor_centavos * (0.3 + rnd() * 0.4)))]);
      }
      steps.push([last, null]);
    } else {
      const lastDay = clamp(addDays(c.vencimento, 30));
      const share = 0.2 + rnd() * 0.6;
      const total = Math.min(c.valor_centavos - 1, Math.max(1, Math.floor(c.valor_centavos * share)));
      if (total < 1) return;
      if (rnd() < 0.3 && total >= 2) {
        const a = Math.floor(total / 2);
        const d1 = between(c.emissao, lastDay);
        steps.push([d1, a], [between(d1, lastDay), total - a]);
      } else {
        steps.push([between(c.emissao, lastDay), total]);
      }
    }
    if (steps[0][0] > yesterday) return;  // emitted today: nothing settled yet
    for (const [day, amount] of steps) {
      const saldo = c.valor_centavos - c.baixado_centavos;
      const principal = amount === null ? saldo : amount;
      const days = dayNumber(day) - dayNumber(c.vencimento);
      const juros = days > 0 && rnd() < 0.8 ? interestDue(saldo, c.taxa_juros_dia_mil, c.multa_centesimos, days) : 0;
      const desconto = days < 0 && rnd() < 0.2 ? Math.floor(principal * (1 + pick(5)) / 100) : 0;
      const hour = 8 + pick(11);
      baixas.push({
        conta_id: c.id, unidade_id: c.unidade_id, tipo: c.tipo,
        pago_em: `${day}T${String(hour).padStart(2, '0')}:${String(pick(60)).padStart(2, '0')}:${String(pick(60)).padStart(2, '0')}-03:00`,
        data: day, principal_centavos: principal, juros_centavos: juros, desconto_centavos: desconto,
        valor_pago_centavos: principal + juros - desconto, usuario_id: user, usuario_nome: userName,
        observacao: rnd() < 0.1 ? (c.tipo === 'RECEITA' ? 'Recebido via Pix' : 'Pago pelo internet banking') : '',
      });
      c.baixado_centavos += principal;
      c.status = c.baixado_centavos === c.valor_centavos ? 'PAGO' : 'PARCIAL';
      if (day > c.data_pagamento) c.data_pagamento = day;
    }
  }

  // Settlements get their ids in the order they were made.
  baixas.sort((a, b) => (a.pago_em < b.pago_em ? -1 : a.pago_em > b.pago_em ? 1 : a.conta_id - b.conta_id));
  let baixa = next('financeiro_baixas');
  for (const b of baixas) b.id = baixa++;

  const file = fs.openSync(scratch, 'w');
  const write = (s) => fs.writeSync(file, s);
  write('PRAGMA journal_mode=WAL;\nBEGIN;\n');
  insertRows(write, 'clientes', CONTACT_COLUMNS, clientes);
  insertRows(write, 'fornecedores', CONTACT_COLUMNS, fornecedores);
  insertRows(write, 'financeiro_contas', ACCOUNT_COLUMNS, contas);
  insertRows(write, 'financeiro_baixas', SETTLEMENT_COLUMNS, baixas);
  write('COMMIT;\n');
  fs.closeSync(file);
  execFileSync('sqlite3', ['-bail', db, `.read ${scratch}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  fs.rmSync(scratch);

  const count = (list, f) => list.reduce((n, x) => n + (f(x) ? 1 : 0), 0);
  const byStatus = {};
  for (const c of contas) byStatus[c.status] = (byStatus[c.status] || 0) + 1;
  const perCustomer = new Map();
  for (const c of contas) if (c.cliente_id !== null) perCustomer.set(c.cliente_id, (perCustomer.get(c.cliente_id) || 0) + 1);
  const [bigId, bigCount] = [...perCustomer].sort((a, b) => b[1] - a[1])[0];
  return {
    contas, baixas, clientes, fornecedores, byStatus,
    installments: count(contas, (c) => c.parcela !== ''),
    noDue: count(contas, (c) => c.vencimento === ''),
    from: dayOf(from),
    big: { id: bigId, nome: clientes.find((c) => c.id === bigId).nome, accounts: bigCount },
  };
}

// What the service must answer for the seeded rows, in cents, on `today`. Mirrors the
// agreed rules, not the service's code: cancelled accounts count nowhere; open = ABERTO/PARCIAL;
// overdue = open and due before today; a period bounds the due date of open balances and the
// day of settlements.
export function expected(seeded, today) {
  const open = (c) => c.status === 'ABERTO' || c.status === 'PARCIAL';
  const saldo = (c) => c.valor_centavos - c.baixado_centavos;
  const within = (d, ini, fim) => d !== '' && (!ini || d >= ini) && (!fim || d <= fim);
  const sum = (list, f) => list.reduce((s, x) => s + f(x), 0);
  return {
    count: (tipo) => seeded.contas.filter((c) => c.tipo === tipo).length,
    countIn: (tipo, ini, fim) => seeded.contas.filter((c) => c.tipo === tipo && within(c.vencimento, ini, fim)).length,
    resumo(tipo, ini = '', fim = '') {
      const bounded = ini || fim;
      const mine = seeded.contas.filter((c) => c.tipo === tipo && open(c) && (bounded ? within(c.vencimento, ini, fim) : true));
      const vencido = sum(mine.filter((c) => c.vencimento !== '' && c.vencimento < today), saldo);
      const aberto = sum(mine, saldo);
      const pago = sum(seeded.baixas.filter((b) => b.tipo === tipo && (!ini || b.data >= ini) && (!fim || b.data <= fim)),
        (b) => b.valor_pago_centavos);
      return { aberto, vencido, a_vencer: aberto - vencido, pago };
    },
    // Rows and totals per type of the cash flow.
    fluxo(modo, ini, fim, vencidos) {
      let rows;
      if (modo === 'REALIZADO') {
        rows = seeded.baixas.filter((b) => b.data >= ini && b.data <= fim).map((b) => ({ tipo: b.tipo, valor: b.valor_pago_centavos }));
      } else {
        rows = seeded.contas.filter((c) => open(c) && c.vencimento !== '' && c.vencimento <= fim
          && ((vencidos && c.vencimento < today) || (c.vencimento >= today && c.vencimento >= ini)))
          .map((c) => ({ tipo: c.tipo, valor: saldo(c) }));
      }
      return {
        rows: rows.length,
        RECEITA: sum(rows.filter((r) => r.tipo === 'RECEITA'), (r) => r.valor),
        DESPESA: sum(rows.filter((r) => r.tipo === 'DESPESA'), (r) => r.valor),
      };
    },
    extrato(clienteId) {
      const mine = seeded.contas.filter((c) => c.cliente_id === clienteId);
      const ids = new Set(mine.map((c) => c.id));
      const aberto = sum(mine.filter(open), saldo);
      const vencido = sum(mine.filter((c) => open(c) && c.vencimento !== '' && c.vencimento < today), saldo);
      const pago = sum(seeded.baixas.filter((b) => ids.has(b.conta_id)), (b) => b.valor_pago_centavos);
      return { linhas: mine.length, aberto, vencido, pago };
    },
  };
}
