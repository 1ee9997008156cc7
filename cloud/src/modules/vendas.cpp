// Sales made at the counter. A sale is recorded once per client_operation_id: the counter sends
// the same identifier for every attempt (also days later, from the outbox of a computer that
// was offline), and a repeat gets the answer of the sale already recorded. It goes into the cash
// session it names in offline_caixa_id, the shift in which it was made, and only without one
// into the session open on its terminal now. Totals are worked out in whole cents.
#include "modules.hpp"
#include "modules/caixa.hpp"
#include "modules/catalogo.hpp"
#include "modules/loja.hpp"
#include "modules/valores.hpp"
#include "operations.hpp"

namespace lumora::cloud {

namespace {

constexpr std::size_t kMaxItems = 1000;
// Ten billion reais: far above any sale, far below where sums of cents overflow.
constexpr std::int64_t kMaxSaleCents = 1'000'000'000'000;

constexpr std::string_view kItemsInvalid = "Revise as quantidades e os preços dos produtos.";
constexpr std::string_view kReceivedShort = "Valor recebido menor que o total ou inválido.";

struct SaleItem {
  std::int64_t produtoId = 0;
  std::int64_t quantidadeMil = 0;
  std::int64_t precoCents = 0;
  ProductRef product;
  std::int64_t totalCents = 0;
};

struct Sale {
  std::int64_t unidadeId = 0, depositoId = 0, terminalId = 0;
  std::optional<std::int64_t> clienteId, vendedorId, creditoId, sessaoId;
  std::string forma;
  std::int64_t descontoCents = 0, creditoCents = 0, recebidoCents = 0;
  std::vector<SaleItem> itens;
};

bool knownMethod(const std::string& forma) {
  return forma == "DINHEIRO" || forma == "PIX" || forma == "CARTAO" || forma == "PRAZO";
}

// Reads the parts of the body that need no database; the refusal text when something is wrong.
std::optional<std::string> readSale(const json& body, Sale& sale) {
  auto unit = idMember(body, "unidade_id");
  if (!unit) return std::string(kUnitRequired);
  sale.unidadeId = *unit;
  auto deposito = idMember(body, "deposito_id");
  if (!deposito) return std::string("Informe o depósito da venda.");
  sale.depositoId = *deposito;
  auto terminal = idMember(body, "caixa_terminal_id");
  if (!terminal) return std::string("Informe o caixa da venda.");
  sale.terminalId = *terminal;
  sale.forma = textMember(body, "forma_pagamento").value_or("");
  if (!knownMethod(sale.forma))
    return std::string("Forma de pagamento inválida: use DINHEIRO, PIX, CARTAO ou PRAZO.");

  // An id member that is present must be an id or null; anything else is refused, never ignored.
  for (auto [name, target, why] :
       {std::tuple{"cliente_id", &sale.clienteId, "Cliente inválido."},
        std::tuple{"vendedor_id", &sale.vendedorId, "Vendedor inválido."},
        std::tuple{"credito_id", &sale.creditoId, "Crédito de troca inválido."},
        std::tuple{"offline_caixa_id", &sale.sessaoId, "Turno de caixa inválido."}}) {
    auto found = body.find(name);
    if (found == body.end() || found->is_null()) continue;
    auto id = idOf(*found);
    if (!id) return std::string(why);
    *target = *id;
  }

  auto desconto = body.find("desconto");
  if (desconto != body.end() && !desconto->is_null()) {
    auto cents = centsOf(*desconto);
    if (!cents) return std::string("Desconto inválido.");
    sale.descontoCents = *cents;
  }
  auto credito = body.find("credito_valor");
  if (credito != body.end() && !credito->is_null()) {
    auto cents = centsOf(*credito);
    if (!cents) return std::string("Valor de crédito de troca inválido.");
    sale.creditoCents = *cents;
  }
  if (sale.creditoCents > 0 && !sale.creditoId) return std::string("Informe o crédito de troca utilizado.");
  auto recebido = body.find("valor_recebido");
  if (recebido != body.end() && !recebido->is_null()) {
    auto cents = centsOf(*recebido);
    if (!cents) return std::string(kReceivedShort);
    sale.recebidoCents = *cents;
  }

  auto itens = body.find("itens");
  if (itens == body.end() || !itens->is_array() || itens->empty())
    return std::string("Inclua ao menos um produto na venda.");
  if (itens->size() > kMaxItems) return std::string("A venda tem itens demais.");
  for (const json& item : *itens) {
    if (!item.is_object()) return std::string(kItemsInvalid);
    auto produto = idMember(item, "produto_id");
    std::int64_t qtd = item.contains("quantidade") ? thousandthsOf(item["quantidade"]).value_or(0) : 0;
    std::int64_t preco = item.contains("preco") ? centsOf(item["preco"]).value_or(-1) : -1;
    if (!produto || qtd <= 0 || preco < 0) return std::string(kItemsInvalid);
    SaleItem it;
    it.produtoId = *produto;
    it.quantidadeMil = qtd;
    it.precoCents = preco;
    sale.itens.push_back(it);
  }
  return std::nullopt;
}

bool exists(Connection& db, std::string_view sql, std::int64_t id, SqlStatus& st) {
  bool found = false;
  st = run(db, sql, {id}, [&](const Row&) { found = true; });
  return found;
}

// Records the sale; everything that needs the database is checked here, inside the write.
Reply record(Call& call, Connection& db, Sale& sale, const std::string& operationId) {
  const User& user = call.session->user;
  SqlStatus st;
  if (!unitAllowed(db, user, sale.unidadeId, st))
    return st.ok() ? refuse(403, kUnitForbidden) : storageFailure(call.service, st);

  bool depositoOk = false;
  st = run(db, "SELECT 1 FROM depositos WHERE id = ? AND unidade_id = ? AND ativo = 1",
           {sale.depositoId, sale.unidadeId}, [&](const Row&) { depositoOk = true; });
  if (!st.ok()) return storageFailure(call.service, st);
  if (!depositoOk) return refuse(422, "O depósito informado não pertence a esta unidade.");

  auto terminal = cashTerminal(db, sale.terminalId, st);
  if (!st.ok()) return storageFailure(call.service, st);
  if (!terminal || terminal->unidadeId != sale.unidadeId)
    return refuse(422, "O caixa informado não pertence a esta unidade.");

  // The shift the sale belongs to.
  std::optional<CashSession> session;
  if (sale.sessaoId) {
    session = cashSession(db, *sale.sessaoId, st);
    if (!st.ok()) return storageFailure(call.service, st);
    if (!session || session->terminalId != terminal->id)
      return refuse(422, "O turno de caixa informado não pertence a este caixa.");
  } else {
    session = openSessionOf(db, terminal->id, st);
    if (!st.ok()) return storageFailure(call.service, st);
    if (!session) return refuse(422, "O caixa está fechado. Abra o caixa antes de registrar vendas.");
  }

  if (sale.clienteId && !exists(db, "SELECT 1 FROM clientes WHERE id = ?", *sale.clienteId, st))
    return st.ok() ? refuse(422, "Cliente não encontrado.") : storageFailure(call.service, st);
  if (sale.vendedorId && !exists(db, "SELECT 1 FROM vendedores WHERE id = ?", *sale.vendedorId, st))
    return st.ok() ? refuse(422, "Vendedor não encontrado.") : storageFailure(call.service, st);
  if (sale.forma == "PRAZO" && !sale.clienteId)
    return refuse(422, "Identifique o cliente antes de registrar uma venda a prazo.");

  // The subtotal is rounded once, from the exact sum, so that it never differs from the gross
  // amount the counter showed by more than half a cent.
  __int128 exact = 0;  // thousandths of a cent
  for (SaleItem& it : sale.itens) {
    auto product = findProduct(db, it.produtoId, st);
    if (!st.ok()) return storageFailure(call.service, st);
    if (!product) return refuse(422, "Produto não encontrado: #" + std::to_string(it.produtoId) + ".");
    it.product = *product;
    __int128 line = static_cast<__int128>(it.quantidadeMil) * it.precoCents;
    if (line > static_cast<__int128>(kMaxSaleCents) * 1000) return refuse(422, "Valor da venda acima do permitido.");
    it.totalCents = static_cast<std::int64_t>((line + 500) / 1000);
    exact += line;
  }
  if (exact > static_cast<__int128>(kMaxSaleCents) * 1000) return refuse(422, "Valor da venda acima do permitido.");
  std::int64_t subtotal = static_cast<std::int64_t>((exact + 500) / 1000);
  if (sale.descontoCents > subtotal) return refuse(422, "O desconto não pode ser maior que o subtotal da venda.");
  std::int64_t total = subtotal - sale.descontoCents;

  if (sale.creditoCents > 0) {
    auto credit = exchangeCredit(db, *sale.creditoId, st);
    if (!st.ok()) return storageFailure(call.service, st);
    if (!credit) return refuse(422, "Crédito de troca não encontrado.");
    if (!sale.clienteId || credit->clienteId != *sale.clienteId || credit->unidadeId != sale.unidadeId)
      return refuse(422, "Este crédito não pertence ao cliente e à unidade selecionados.");
    if (credit->saldoCents <= 0) return refuse(422, "Este crédito já foi utilizado.");
    if (sale.creditoCents > credit->saldoCents) return refuse(422, "Saldo do crédito de troca insuficiente.");
    if (sale.creditoCents > total) return refuse(422, "O crédito não pode ser maior que o total da venda.");
  }
  std::int64_t aPagar = total - sale.creditoCents;
  std::int64_t recebido = aPagar, troco = 0;
  if (sale.forma == "DINHEIRO") {
    if (sale.recebidoCents < aPagar) return refuse(422, kReceivedShort);
    recebido = sale.recebidoCents;
    troco = recebido - aPagar;
  } else if (sale.forma != "PRAZO" && sale.recebidoCents < aPagar) {
    return refuse(422, kReceivedShort);
  }

  std::string when = isoSaoPaulo(call.service.now());
  st = run(db,
           "INSERT INTO vendas (unidade_id, deposito_id, caixa_terminal_id, caixa_sessao_id, "
           "cliente_id, vendedor_id, usuario_id, forma_pagamento, origem, status, "
           "subtotal_centavos, desconto_centavos, credito_id, credito_centavos, total_centavos, "
           "recebido_centavos, troco_centavos, vendido_em, client_operation_id) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'PDV', 'FINALIZADA', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {sale.unidadeId, sale.depositoId, terminal->id, session->id, sale.clienteId,
            sale.vendedorId, user.id, sale.forma, subtotal, sale.descontoCents,
            sale.creditoCents > 0 ? sale.creditoId : std::nullopt, sale.creditoCents, total,
            recebido, troco, when, operationId});
  if (!st.ok()) return storageFailure(call.service, st);
  std::int64_t vendaId = lastInsertId(db);
  for (const SaleItem& it : sale.itens) {
    st = run(db,
             "INSERT INTO venda_itens (venda_id, produto_id, codigo, produto, quantidade_mil, "
             "preco_centavos, total_centavos) VALUES (?, ?, ?, ?, ?, ?, ?)",
             {vendaId, it.produtoId, it.product.codigo, it.product.nome, it.quantidadeMil,
              it.precoCents, it.totalCents});
    if (!st.ok()) return storageFailure(call.service, st);
    if (it.product.servico) continue;
    st = moveStock(db, it.produtoId, sale.depositoId, -it.quantidadeMil, "VENDA", vendaId, when, user.id);
    if (!st.ok()) return storageFailure(call.service, st);
  }
  if (sale.creditoCents > 0 && !spendCredit(db, *sale.creditoId, vendaId, sale.creditoCents, when, st))
    return st.ok() ? refuse(422, "Saldo do crédito de troca insuficiente.") : storageFailure(call.service, st);

  return jsonReply(201, {{"venda_id", vendaId},
                         {"total", reais(total)},
                         {"troco", reais(troco)},
                         {"subtotal", reais(subtotal)},
                         {"desconto", reais(sale.descontoCents)},
                         {"credito", reais(sale.creditoCents)},
                         {"valor_recebido", reais(recebido)},
                         {"caixa_id", session->id},
                         {"vendido_em", when},
                         {"status", "FINALIZADA"}});
}

// POST /vendas
Reply vender(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  // Without an identifier a lost answer could not be told from a lost sale.
  auto key = body->find("client_operation_id");
  if (key == body->end() || !key->is_string() || key->get_ref<const std::string&>().empty())
    return refuse(422, "Informe o identificador da venda (client_operation_id).");
  Sale sale;
  if (auto why = readSale(*body, sale)) return refuse(422, *why);
  std::string operationId = key->get<std::string>();
  return runWrite(call, *body, "client_operation_id",
                  [&](Connection& db) { return record(call, db, sale, operationId); });
}

// GET /vendas/:id — the sale as its document shows it.
Reply venda(Call& call) {
  if (!allowed(call.session->user, "vendas_ver") && !allowed(call.session->user, "pdv_vender"))
    return refuse(403, kForbidden);
  json idValue = json::parse(call.params["id"], nullptr, false);
  auto id = idValue.is_discarded() ? std::nullopt : idOf(idValue);
  if (!id) return refuse(404, "Venda não encontrada.");
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  json head;
  std::int64_t unit = 0;
  auto st = run(*db,
                "SELECT v.id, v.vendido_em, COALESCE(k.nome, ''), v.cliente_id, COALESCE(s.nome, ''), "
                "v.vendedor_id, COALESCE(u.nome, ''), v.unidade_id, COALESCE(d.nome, ''), v.origem, "
                "v.forma_pagamento, v.status, v.subtotal_centavos, v.desconto_centavos, "
                "v.credito_centavos, v.total_centavos, v.recebido_centavos, v.troco_centavos, "
                "v.observacao, v.caixa_sessao_id, COALESCE(c.nome, ''), COALESCE(o.nome, '') "
                "FROM vendas v LEFT JOIN clientes k ON k.id = v.cliente_id "
                "LEFT JOIN vendedores s ON s.id = v.vendedor_id "
                "LEFT JOIN unidades u ON u.id = v.unidade_id "
                "LEFT JOIN depositos d ON d.id = v.deposito_id "
                "LEFT JOIN caixas c ON c.id = v.caixa_terminal_id "
                "LEFT JOIN usuarios o ON o.id = v.usuario_id WHERE v.id = ?",
                {*id}, [&](const Row& r) {
                  unit = r.integer(7);
                  head = {{"id", r.integer(0)},
                          {"vendido_em", r.text(1)},
                          {"cliente", r.text(2)},
                          {"cliente_id", r.isNull(3) ? json(nullptr) : json(r.integer(3))},
                          {"vendedor", r.text(4)},
                          {"vendedor_id", r.isNull(5) ? json(nullptr) : json(r.integer(5))},
                          {"unidade", r.text(6)},
                          {"unidade_id", r.integer(7)},
                          {"deposito", r.text(8)},
                          {"origem", r.text(9)},
                          {"forma_pagamento", r.text(10)},
                          {"status", r.text(11)},
                          {"subtotal", reais(r.integer(12))},
                          {"desconto", reais(r.integer(13))},
                          {"credito", reais(r.integer(14))},
                          {"total", reais(r.integer(15))},
                          {"valor_recebido", reais(r.integer(16))},
                          {"troco", reais(r.integer(17))},
                          {"observacao", r.text(18)},
                          {"caixa_id", r.integer(19)},
                          {"caixa_terminal", r.text(20)},
                          {"operador", r.text(21)}};
                });
  if (!st.ok()) return storageFailure(call.service, st);
  if (head.is_null()) return refuse(404, "Venda não encontrada.");
  if (!unitAllowed(*db, call.session->user, unit, st))
    return st.ok() ? refuse(403, kUnitForbidden) : storageFailure(call.service, st);
  json itens = json::array();
  st = run(*db,
           "SELECT produto_id, codigo, produto, quantidade_mil, preco_centavos, total_centavos "
           "FROM venda_itens WHERE venda_id = ? ORDER BY id",
           {*id}, [&](const Row& r) {
             itens.push_back({{"produto_id", r.integer(0)},
                              {"codigo", r.text(1)},
                              {"produto", r.text(2)},
                              {"quantidade", quantity(r.integer(3))},
                              {"preco_unitario", reais(r.integer(4))},
                              {"total", reais(r.integer(5))}});
           });
  if (!st.ok()) return storageFailure(call.service, st);
  return jsonReply(200, {{"cabecalho", head}, {"itens", itens}});
}

}  // namespace

Module vendasModule() {
  Module m;
  m.name = "vendas";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE vendas (
          id INTEGER PRIMARY KEY,
          unidade_id INTEGER NOT NULL REFERENCES unidades (id),
          deposito_id INTEGER NOT NULL REFERENCES depositos (id),
          caixa_terminal_id INTEGER REFERENCES caixas (id),
          caixa_sessao_id INTEGER REFERENCES caixa_sessoes (id),
          cliente_id INTEGER REFERENCES clientes (id),
          vendedor_id INTEGER REFERENCES vendedores (id),
          usuario_id INTEGER,
          forma_pagamento TEXT NOT NULL,
          origem TEXT NOT NULL DEFAULT 'PDV',
          status TEXT NOT NULL DEFAULT 'FINALIZADA',
          subtotal_centavos INTEGER NOT NULL,
          desconto_centavos INTEGER NOT NULL DEFAULT 0,
          credito_id INTEGER REFERENCES creditos_troca (id),
          credito_centavos INTEGER NOT NULL DEFAULT 0,
          total_centavos INTEGER NOT NULL,
          recebido_centavos INTEGER NOT NULL DEFAULT 0,
          troco_centavos INTEGER NOT NULL DEFAULT 0,
          observacao TEXT NOT NULL DEFAULT '',
          vendido_em TEXT NOT NULL,
          client_operation_id TEXT
        );
        CREATE INDEX vendas_sessao ON vendas (caixa_sessao_id);
        CREATE INDEX vendas_unidade ON vendas (unidade_id, id);
        CREATE TABLE venda_itens (
          id INTEGER PRIMARY KEY,
          venda_id INTEGER NOT NULL REFERENCES vendas (id),
          produto_id INTEGER NOT NULL REFERENCES produtos (id),
          codigo TEXT NOT NULL DEFAULT '',
          produto TEXT NOT NULL DEFAULT '',
          quantidade_mil INTEGER NOT NULL,
          preco_centavos INTEGER NOT NULL,
          total_centavos INTEGER NOT NULL
        );
        CREATE INDEX venda_itens_venda ON venda_itens (venda_id);
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "POST", "/vendas", Access::Session, "pdv_vender", vender);
    addRoute(r, "GET", "/vendas/:id", Access::Session, "", venda);
  };
  return m;
}

}  // namespace lumora::cloud
