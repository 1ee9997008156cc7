// Electronic invoices of the company: the fiscal configuration, its A1 certificate and the
// outgoing NF-e made from sales orders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db.hpp"

namespace lumora::cloud {

// What a note is made of: a finalised sales order, read by the orders area.
struct ItemDocumentoFiscal {
  std::int64_t produtoId = 0;
  std::int64_t quantidadeMil = 0;
  std::int64_t precoCentavos = 0;
  std::int64_t totalCentavos = 0;     // quantity × price, rounded once
  std::int64_t descontoCentavos = 0;  // the item's share of every discount
};
struct DocumentoFiscal {
  std::int64_t pedidoId = 0;
  std::string status;  // FINALIZADO to be invoiced
  std::optional<std::int64_t> clienteId;
  std::string formaPagamento;
  std::vector<ItemDocumentoFiscal> itens;
};

}  // namespace lumora::cloud
