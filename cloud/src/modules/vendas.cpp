// Sales made at the counter. A sale is recorded once per client_operation_id: the counter sends
// the same identifier for every attempt (also days later, from the outbox of a computer that
// was offline), and a repeat gets the answer of the sale already recorded. It goes into the cash
// session it names in offline_caixa_id, the shift in which it was made, and only without one
// into the session open on its terminal now. Totals are worked out in whole cents.
#include "modules.hpp"
#include "modules/caixa.hpp"
#include "modules/catalogo.hpp"
#include "modules/financeiro.hpp"
#include "modules/loja.hpp"
#include "modules/valores.hpp"
#include "modules/vendas.hpp"
#include "operations.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// readSale refuses a longer item list before any product is looked up.
constexpr std::size_t kMaxItems = 1000;
// Ten billion reais: far above any sale, far below where sums of cents overflow.
constexpr std::int64_t kMaxSaleCents = 1'000'000'000'000;

constexpr std::string_view kItemsInvalid = "Revise as quantidades e os preços dos produtos.";
constexpr std::string_view kReceivedShort = "Valor recebido menor que o total ou inválido.";
constexpr std::string_view kCreditShort = "Saldo do crédito de troca insuficiente.";
constexpr std::string_view kTooMuch = "Valor da venda acima do permitido.";


// Reads the parts of the body that need no database.
Sale readSale(const json& body) {
  // Only shape and presence are checked here; whether the unit, deposit, register, customer and
  // products exist is left to recordSale, which has the database.
  Sale sale;
  sale.unidadeId = id(body, "unidade_id", kUnitRequired);
  sale.depositoId = id(body, "deposito_id", "Informe o depósito da venda.");
  sale.terminalId = id(body, "caixa_terminal_id", "Informe o caixa da venda.");
  sale.forma = text(body, {.member = "forma_pagamento", .name = "forma de pagamento", .limit = 20});
  if (!knownPaymentForm(sale.forma)) throw Refusal(422, kPaymentFormInvalid);

  // An id member that is present must be an id or null; anything else is refused, never ignored.
  sale.clienteId = optionalId(body, "cliente_id", "Cliente inválido.");
  sale.vendedorId = optionalId(body, "vendedor_id", "Vendedor inválido.");
  sale.creditoId = optionalId(body, "credito_id", "Crédito de troca inválido.");
  sale.sessaoId = optionalId(body, "offline_caixa_id", "Turno de caixa inválido.");

  // A missing discount, credit or received amount counts as zero, so leaving out valor_recebido
  // later passes only for a sale on terms or one with nothing left to pay.
  sale.descontoCents = optionalCents(body, "desconto", "Desconto inválido.").value_or(0);
  sale.creditoCents = optionalCents(body, "credito_valor", "Valor de crédito de troca inválido.").value_or(0);
  // A credit amount needs the credit it comes from; a credito_id sent with a zero amount is
  // neither spent nor stored.
  if (sale.creditoCents > 0 && !sale.creditoId) throw Refusal(422, "Informe o crédito de troca utilizado.");
  sale.recebidoCents = optionalCents(body, "valor_recebido", kReceivedShort).value_or(0);

  auto itens = body.find("itens");
  if (itens == body.end() || !itens->is_array() || itens->empty())
    throw Refusal(422, "Inclua ao menos um produto na venda.");
  if (itens->size() > kMaxItems) throw Refusal(422, "A venda tem itens demais.");
  for (const json& item : *itens) {
    if (!item.is_object()) throw Refusal(422, kItemsInvalid);
    SaleItem it;
    it.produtoId = id(item, "produto_id", kItemsInvalid);
    // A missing or unreadable quantity becomes 0 and is refused just below, with the same message
    // as a bad price.
    it.quantidadeMil = item.contains("quantidade") ? thousandthsOf(item["quantidade"]).value_or(0) : 0;
    it.precoCents = cents(item, "preco", kItemsInvalid);
    if (it.quantidadeMil <= 0) throw Refusal(422, kItemsInvalid);
    sale.itens.push_back(it);
  }
  return sale;
}

}  // namespace

// DINHEIRO gives change, PRAZO creates a receivable and may skip the register, and the others must
// be paid in full.
bool knownPaymentForm(const std::string& forma) {
  return forma == "DINHEIRO" || forma == "PIX" || forma == "CARTAO" || forma == "PRAZO";
}

// Validates the sale against the company's data, prices it, and writes the sale, its items, the
// stock movements, the credit use and any receivable through the connection it is given. It opens
// no transaction of its own, and it fills each item's product and line total into the sale it
// receives.
RecordedSale recordSale(Call& call, Connection& db, Sale& sale, const std::string& operationId) {
  const User& user = call.session->user;
  usableUnit(call, db, sale.unidadeId);

  if (!exists(db, "SELECT 1 FROM depositos WHERE id = ? AND unidade_id = ? AND ativo = 1",
              {sale.depositoId, sale.unidadeId}))
    throw Refusal(422, "O depósito informado não pertence a esta unidade.");

  // The shift the sale belongs to; only a sale on terms may stay out of every cash register.
  std::optional<CashTerminal> terminal;
  std::optional<CashSession> session;
  // A terminal id of 0 means no register, which only a sale on terms may have.
  if (sale.terminalId == 0) {
    if (sale.forma != "PRAZO") throw Refusal(422, "Informe o caixa da venda.");
  } else {
    terminal = cashTerminal(db, sale.terminalId);
    if (!terminal || terminal->unidadeId != sale.unidadeId)
      throw Refusal(422, "O caixa informado não pertence a esta unidade.");
  }
  if (!terminal) {
    if (sale.sessaoId) throw Refusal(422, "O turno de caixa informado não pertence a este caixa.");
  } else if (sale.sessaoId) {
    // The named shift must belong to this register; it is used whether or not it is still open.
    session = cashSession(db, *sale.sessaoId);
    if (!session || session->terminalId != terminal->id)
      throw Refusal(422, "O turno de caixa informado não pertence a este caixa.");
  } else {
    // Without a named shift, the sale joins the session open on the register now, and a closed
    // register refuses it.
    session = openSessionOf(db, terminal->id);
    if (!session) throw Refusal(422, "O caixa está fechado. Abra o caixa antes de registrar vendas.");
  }

  if (sale.clienteId && !exists(db, "SELECT 1 FROM clientes WHERE id = ?", {*sale.clienteId}))
    throw Refusal(422, "Cliente não encontrado.");
  if (sale.vendedorId && !exists(db, "SELECT 1 FROM vendedores WHERE id = ?", {*sale.vendedorId}))
    throw Refusal(422, "Vendedor não encontrado.");
  // A sale on terms needs a customer to bill, and the receivable below dereferences clienteId on
  // this guarantee.
  if (sale.forma == "PRAZO" && !sale.clienteId)
    throw Refusal(422, "Identifique o cliente antes de registrar uma venda a prazo.");

  // The subtotal is rounded once, from the exact sum, so that it never differs from the gross
  // amount the counter showed by more than half a cent.
  __int128 exact = 0;  // thousandths of a cent
  for (SaleItem& it : sale.itens) {
    auto product = findProduct(db, it.produtoId);
    if (!product) throw Refusal(422, "Produto não encontrado: #" + std::to_string(it.produtoId) + ".");
    it.product = *product;
    // Quantity in thousandths times price in cents gives thousandths of a cent: 1500 × 333 =
    // 499500.
    __int128 line = static_cast<__int128>(it.quantidadeMil) * it.precoCents;
    // Each line is capped before it is added, and the sum again after the loop, against the limit
    // expressed in thousandths of a cent.
    if (line > static_cast<__int128>(kMaxSaleCents) * 1000) throw Refusal(422, kTooMuch);
    // The stored line total rounds half up: 499500 gives (499500 + 500) / 1000 = 500 cents.
    it.totalCents = static_cast<std::int64_t>((line + 500) / 1000);
    exact += line;
  }
  if (exact > static_cast<__int128>(kMaxSaleCents) * 1000) throw Refusal(422, kTooMuch);
  // Rounding the exact sum once can differ from adding the rounded lines: two lines of 1.5 × 333
  // store 500 each, yet the subtotal is (999000 + 500) / 1000 = 999.
  std::int64_t subtotal = static_cast<std::int64_t>((exact + 500) / 1000);
  if (sale.descontoCents > subtotal) throw Refusal(422, "O desconto não pode ser maior que o subtotal da venda.");
  std::int64_t total = subtotal - sale.descontoCents;

  if (sale.creditoCents > 0) {
    auto credit = exchangeCredit(db, *sale.creditoId);
    if (!credit) throw Refusal(422, "Crédito de troca não encontrado.");
    if (!sale.clienteId || credit->clienteId != *sale.clienteId || credit->unidadeId != sale.unidadeId)
      throw Refusal(422, "Este crédito não pertence ao cliente e à unidade selecionados.");
    // The balance is checked here and again when spendCredit runs, and a failure there gives the
    // same refusal.
    if (credit->saldoCents <= 0) throw Refusal(422, "Este crédito já foi utilizado.");
    if (sale.creditoCents > credit->saldoCents) throw Refusal(422, kCreditShort);
    // Keeping the credit within the total keeps the amount to pay, and with it the change and any
    // receivable, from going negative.
    if (sale.creditoCents > total) throw Refusal(422, "O crédito não pode ser maior que o total da venda.");
  }
  std::int64_t aPagar = total - sale.creditoCents;
  std::int64_t recebido = aPagar, troco = 0;
  // Cash records what was handed over and the change: 5000 received against 4550 due gives 450
  // change. The other forms, except on terms, must cover the amount due but are recorded as
  // exactly that amount.
  if (sale.forma == "DINHEIRO") {
    if (sale.recebidoCents < aPagar) throw Refusal(422, kReceivedShort);
    recebido = sale.recebidoCents;
    troco = recebido - aPagar;
  } else if (sale.forma != "PRAZO" && sale.recebidoCents < aPagar) {
    throw Refusal(422, kReceivedShort);
  }

  // The sale time is the service clock as São Paulo text, and the same text stamps the stock
  // movements, the credit use and the receivable.
  std::string when = isoSaoPaulo(call.service.now());
  exec(db,
       "INSERT INTO vendas (unidade_id, deposito_id, caixa_terminal_id, caixa_sessao_id, "
       "cliente_id, vendedor_id, usuario_id, forma_pagamento, origem, status, "
       "subtotal_centavos, desconto_centavos, credito_id, credito_centavos, total_centavos, "
       "recebido_centavos, troco_centavos, observacao, vendido_em, client_operation_id) "
       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'FINALIZADA', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {sale.unidadeId, sale.depositoId, terminal ? std::optional<std::int64_t>(terminal->id) : std::nullopt,
        session ? std::optional<std::int64_t>(session->id) : std::nullopt, sale.clienteId, sale.vendedorId, user.id,
        sale.forma, sale.origem, subtotal, sale.descontoCents,
        sale.creditoCents > 0 ? sale.creditoId : std::nullopt, sale.creditoCents, total, recebido, troco,
        sale.observacao, when,
        operationId.empty() ? SqlValue(nullptr) : SqlValue(operationId)});
  // The new sale's id links its items, stock movements, credit use and receivable.
  std::int64_t vendaId = lastInsertId(db);
  for (const SaleItem& it : sale.itens) {
    exec(db,
         "INSERT INTO venda_itens (venda_id, produto_id, codigo, produto, quantidade_mil, "
         "preco_centavos, total_centavos) VALUES (?, ?, ?, ?, ?, ?, ?)",
         {vendaId, it.produtoId, it.product.codigo, it.product.nome, it.quantidadeMil,
          it.precoCents, it.totalCents});
    // Services move no stock; other products leave the sale's deposit by the sold quantity, and a
    // failed move throws.
    if (!it.product.servico)
      ensure(moveStock(db, it.produtoId, sale.depositoId, -it.quantidadeMil, "VENDA", vendaId, when, user.id));
  }
  if (sale.creditoCents > 0 && !spendCredit(db, *sale.creditoId, vendaId, sale.creditoCents, when))
    throw Refusal(422, kCreditShort);
  // What the customer owes for a sale on terms is an account to receive, born with the sale.
  if (sale.forma == "PRAZO")
    recordSaleReceivable(db, {.vendaId = vendaId, .unidadeId = sale.unidadeId, .clienteId = *sale.clienteId,
                              .usuarioId = user.id, .valorCents = aPagar, .when = when});

  return {.vendaId = vendaId,
          .subtotalCents = subtotal,
          .totalCents = total,
          .recebidoCents = recebido,
          .trocoCents = troco,
          .caixaId = session ? std::optional(session->id) : std::nullopt,
          .when = when};
}

namespace {

// Records a counter sale and answers it.
Reply record(Call& call, Connection& db, Sale& sale, const std::string& operationId) {
  // The discount and credit are echoed from the sale because RecordedSale does not carry them.
  RecordedSale done = recordSale(call, db, sale, operationId);
  return jsonReply(201, {{"venda_id", done.vendaId},
                         {"total", reais(done.totalCents)},
                         {"troco", reais(done.trocoCents)},
                         {"subtotal", reais(done.subtotalCents)},
                         {"desconto", reais(sale.descontoCents)},
                         {"credito", reais(sale.creditoCents)},
                         {"valor_recebido", reais(done.recebidoCents)},
                         {"caixa_id", done.caixaId ? json(*done.caixaId) : json(nullptr)},
                         {"vendido_em", done.when},
                         {"status", "FINALIZADA"}});
}

// POST /vendas
Reply vender(Call& call) {
  json body = bodyOf(call.request);
  // Without an identifier a lost answer could not be told from a lost sale.
  auto key = body.find("client_operation_id");
  // The identifier must be a non-empty string, and it is checked before the rest of the body is
  // read.
  if (key == body.end() || !key->is_string() || key->get_ref<const std::string&>().empty())
    throw Refusal(422, "Informe o identificador da venda (client_operation_id).");
  // The body is read outside the write callback, so a malformed sale is refused before runWrite is
  // reached.
  Sale sale = readSale(body);
  std::string operationId = key->get<std::string>();
  // runWrite is given the body and the name of its identifier member; the sale is recorded through
  // the connection it supplies.
  return runWrite(call, body, "client_operation_id",
                  [&](Connection& db) { return record(call, db, sale, operationId); });
}

// GET /vendas/:id — the sale as its document shows it.
Reply venda(Call& call) {
  // Either permission opens the sale document; any other user is refused with 403.
  if (!allowed(call.session->user, "vendas_ver") && !allowed(call.session->user, "pdv_vender"))
    throw Refusal(403, kForbidden);
  constexpr std::string_view kSaleNotFound = "Venda não encontrada.";
  std::int64_t vendaId = pathId(call, kSaleNotFound);
  CompanyDatabase db(call);
  json head;
  // Filled from the sale row, so the unit can be checked against the user's access after the
  // query.
  std::int64_t unit = 0;
  exec(*db,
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
                {vendaId}, [&](const Row& r) {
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
  // A null head means no row matched the id.
  if (head.is_null()) throw Refusal(404, kSaleNotFound);
  // The unit is checked after the lookup, because only the sale row tells which unit it belongs
  // to; the items are read only when usableUnit lets the call through.
  usableUnit(call, *db, unit);
  json itens = json::array();
  exec(*db,
           "SELECT produto_id, codigo, produto, quantidade_mil, preco_centavos, total_centavos "
           "FROM venda_itens WHERE venda_id = ? ORDER BY id",
           {vendaId}, [&](const Row& r) {
             // Items come in id order, which is the order recordSale inserted them.
             itens.push_back({{"produto_id", r.integer(0)},
                              {"codigo", r.text(1)},
                              {"produto", r.text(2)},
                              {"quantidade", quantity(r.integer(3))},
                              {"preco_unitario", reais(r.integer(4))},
                              {"total", reais(r.integer(5))}});
           });
  return jsonReply(200, {{"cabecalho", head}, {"itens", itens}});
}

}  // namespace

Module vendasModule() {
  Module m;
  m.name = "vendas";
  // Tenant schema step 1 for sales; client_operation_id is nullable, and recordSale writes NULL
  // for an empty identifier.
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
    // Recording needs pdv_vender; reading is registered with both permission codes, and venda also
    // checks either one itself.
    addRoute(r, "POST", "/vendas", Access::Session, "pdv_vender", vender);
    addRoute(r, "GET", "/vendas/:id", Access::Session, "vendas_ver|pdv_vender", venda);
  };
  return m;
}

}  // namespace lumora::cloud
