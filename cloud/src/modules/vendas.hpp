// Recording a sale, as the counter does it, for the areas that end in one (a sales order being
// finalised): the cash session, stock exits, exchange credit and the receivable of a sale on
// terms all go through the same code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"
#include "modules/catalogo.hpp"
#include "router.hpp"

namespace lumora::cloud {

struct SaleItem {
  std::int64_t produtoId = 0;
  std::int64_t quantidadeMil = 0;
  std::int64_t precoCents = 0;
  ProductRef product;            // filled by recordSale
  std::int64_t totalCents = 0;   // filled by recordSale
};

struct Sale {
  std::int64_t unidadeId = 0, depositoId = 0;
  // 0 only for a sale on terms that no cash terminal takes (an order finalised "Sem terminal").
  std::int64_t terminalId = 0;
  std::optional<std::int64_t> clienteId, vendedorId, creditoId, sessaoId;
  std::string forma;
  std::string origem = "PDV";
  std::string observacao;
  std::int64_t descontoCents = 0, creditoCents = 0, recebidoCents = 0;
  std::vector<SaleItem> itens;
};

struct RecordedSale {
  std::int64_t vendaId = 0;
  std::int64_t subtotalCents = 0, totalCents = 0, recebidoCents = 0, trocoCents = 0;
  std::optional<std::int64_t> caixaId;  // the cash session it went into
  std::string when;
};

// DINHEIRO, PIX, CARTAO or PRAZO: the payment forms a sale or an order may carry.
bool knownPaymentForm(const std::string& forma);
inline constexpr std::string_view kPaymentFormInvalid = "Forma de pagamento inválida: use DINHEIRO, PIX, CARTAO ou PRAZO.";

// Records the sale inside the caller's write transaction, checking everything that needs the
// database; throws Refusal (nothing is kept then, the caller's transaction rolls back) or
// StorageError. operationId is the counter's client_operation_id, empty for none.
RecordedSale recordSale(Call& call, Connection& db, Sale& sale, const std::string& operationId);

}  // namespace lumora::cloud
