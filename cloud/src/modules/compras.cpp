// Purchases and purchase orders. Purchasing is not kept by this service yet: the document viewer
// already asks for these records, so they are answered as not found, in words the screen shows,
// rather than with the bare unknown-route answer.
#include "modules.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

Reply compra(Call& call) {
  constexpr std::string_view kNotFound = "Compra não encontrada.";
  pathId(call, kNotFound);
  throw Refusal(404, kNotFound);
}

Reply pedidoCompra(Call& call) {
  constexpr std::string_view kNotFound = "Pedido de compra não encontrado.";
  pathId(call, kNotFound);
  throw Refusal(404, kNotFound);
}

}  // namespace

Module comprasModule() {
  Module m;
  m.name = "compras";
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/compras/:id", Access::Session, "compras_ver", compra);
    addRoute(r, "GET", "/pedidos-compra/:id", Access::Session, "compras_ver", pedidoCompra);
  };
  return m;
}

}  // namespace lumora::cloud
