// The business areas of the service. Each lives in modules/<area>.cpp and brings its own tables
// and routes; the order below is the order their tables are created in.
#pragma once

#include <vector>

#include "service.hpp"

namespace lumora::cloud {

Module healthModule();
Module empresasModule();
Module estruturaModule();
Module usuariosModule();
Module authModule();
Module operacoesModule();
Module notificacoesModule();
Module segmentoModule();
Module documentosModule();
Module primeirosPassosModule();
Module catalogoModule();
Module clientesModule();
Module fornecedoresModule();
Module vendedoresModule();
Module lojaModule();
Module caixaModule();
Module vendasModule();
Module pedidosModule();
Module estoqueModule();
Module produtosModule();
Module fotosModule();
Module financeiroModule();
Module orcamentosModule();
Module comprasModule();
Module fiscalModule();
Module painelModule();

inline std::vector<Module> shippedModules() {
  return {
      healthModule(),
      empresasModule(),
      estruturaModule(),
      usuariosModule(),
      authModule(),
      operacoesModule(),
      notificacoesModule(),
      segmentoModule(),
      documentosModule(),
      primeirosPassosModule(),
      catalogoModule(),
      clientesModule(),
      fornecedoresModule(),
      vendedoresModule(),
      lojaModule(),
      caixaModule(),
      vendasModule(),
      pedidosModule(),
      estoqueModule(),
      produtosModule(),
      fotosModule(),
      financeiroModule(),
      orcamentosModule(),
      comprasModule(),
      fiscalModule(),
      painelModule(),
  };
}

}  // namespace lumora::cloud
