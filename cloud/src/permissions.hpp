// The permission codes a user can hold: those the navigation and the screens test.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace lumora::cloud {

// The order here is the order of kPermissionLabels, whose size follows this one. Adding a code
// means raising the size here, since a 47th initializer does not compile, and adding its label at
// the same index, or the static_assert below fails.
inline constexpr std::array<std::string_view, 46> kPermissionCodes = {
    // panels and reports
    "dashboard", "relatorios_ver",
    // products and stock
    "produtos_ver", "produtos_cadastrar", "produtos_editar", "produtos_excluir", "estoque_ajustar",
    "estoque_transferir",
    // customers and suppliers
    "clientes_ver", "clientes_cadastrar", "clientes_editar", "clientes_excluir", "fornecedores_ver",
    "fornecedores_cadastrar", "fornecedores_editar", "fornecedores_excluir",
    // purchasing
    "compras_ver", "compras_criar", "compras_cancelar",
    // sales and point of sale
    "pdv_vender", "vendas_ver", "vendas_cancelar", "vendas_desconto",
    // cash
    "caixa_ver", "caixa_abrir", "caixa_fechar", "caixa_movimentar",
    // finance
    "financeiro_ver", "financeiro_cadastrar", "financeiro_editar", "financeiro_excluir",
    // administration
    "empresa_editar", "usuarios_administrar", "atividades_ver", "backup_administrar",
    "configuracoes_editar",
    // restaurant
    "rest_ver", "rest_atender", "rest_cancelar", "rest_cozinha", "rest_fechar",
    // service orders
    "os_ver", "os_editar", "os_aprovar", "os_concluir", "os_cancelar"};

// The names knownProfile accepts. Five of them get a starting set from profilePermissions; ADMIN
// gets none, because allowed() in the router lets an administrator through every test.
inline constexpr std::array<std::string_view, 6> kProfiles = {
    "ADMIN", "GERENTE", "CAIXA", "VENDEDOR", "ESTOQUISTA", "FINANCEIRO"};

// One row of the permission editor: the code as it is stored and checked, and the text shown
// beside it.
struct PermissionLabel {
  std::string_view code;
  std::string_view descricao;
};

// What the administrator reads beside each code in the permission editor.
inline constexpr std::array<PermissionLabel, kPermissionCodes.size()> kPermissionLabels = {{
    {"dashboard", "Ver o painel Visão Geral"},
    {"relatorios_ver", "Ver relatórios"},
    {"produtos_ver", "Ver produtos e estoque"},
    {"produtos_cadastrar", "Cadastrar produtos"},
    {"produtos_editar", "Editar produtos"},
    {"produtos_excluir", "Excluir produtos"},
    {"estoque_ajustar", "Ajustar estoque e fazer inventário"},
    {"estoque_transferir", "Transferir estoque entre depósitos"},
    {"clientes_ver", "Ver clientes"},
    {"clientes_cadastrar", "Cadastrar clientes"},
    {"clientes_editar", "Editar clientes"},
    {"clientes_excluir", "Excluir clientes"},
    {"fornecedores_ver", "Ver fornecedores"},
    {"fornecedores_cadastrar", "Cadastrar fornecedores"},
    {"fornecedores_editar", "Editar fornecedores"},
    {"fornecedores_excluir", "Excluir fornecedores"},
    {"compras_ver", "Ver compras"},
    {"compras_criar", "Lançar compras e pedidos de compra"},
    {"compras_cancelar", "Cancelar compras"},
    {"pdv_vender", "Vender no PDV"},
    {"vendas_ver", "Ver vendas, pedidos e orçamentos"},
    {"vendas_cancelar", "Cancelar vendas"},
    {"vendas_desconto", "Conceder descontos"},
    {"caixa_ver", "Ver caixa e histórico"},
    {"caixa_abrir", "Abrir caixa"},
    {"caixa_fechar", "Conferir e fechar caixa"},
    {"caixa_movimentar", "Suprimento e sangria"},
    {"financeiro_ver", "Ver contas a pagar e a receber"},
    {"financeiro_cadastrar", "Lançar contas"},
    {"financeiro_editar", "Editar, baixar e quitar contas"},
    {"financeiro_excluir", "Excluir contas"},
    {"empresa_editar", "Editar dados da empresa e estrutura"},
    {"usuarios_administrar", "Administrar usuários e permissões"},
    {"atividades_ver", "Ver registro de atividades"},
    {"backup_administrar", "Backup e restauração"},
    {"configuracoes_editar", "Editar configurações"},
    {"rest_ver", "Ver mesas e comandas"},
    {"rest_atender", "Atender mesas e lançar pedidos"},
    {"rest_cancelar", "Cancelar itens de comandas"},
    {"rest_cozinha", "Acompanhar a cozinha"},
    {"rest_fechar", "Fechar mesas"},
    {"os_ver", "Ver ordens de serviço"},
    {"os_editar", "Abrir e editar ordens de serviço"},
    {"os_aprovar", "Aprovar ordens de serviço"},
    {"os_concluir", "Concluir ordens de serviço"},
    {"os_cancelar", "Cancelar ordens de serviço"},
}};

// Walks both arrays index by index. Being constexpr, it runs at compile time in the static_assert,
// so a label out of place or misspelled stops the build instead of showing the wrong text beside a
// box.
constexpr bool labelsFollowCodes() {
  for (std::size_t i = 0; i < kPermissionCodes.size(); ++i)
    if (kPermissionLabels[i].code != kPermissionCodes[i]) return false;
  return true;
}
static_assert(labelsFollowCodes(), "every permission code has its label, in the same order");

// A linear search over the 46 codes, usable in constant expressions as well as at run time; the
// comparison is exact, so "Dashboard" is not known.
constexpr bool knownPermission(std::string_view code) {
  for (auto known : kPermissionCodes)
    if (known == code) return true;
  return false;
}

// An exact, case-sensitive match against kProfiles: "admin" is unknown here, even though isAdmin
// in the router accepts it in any case.
constexpr bool knownProfile(std::string_view profile) {
  for (auto known : kProfiles)
    if (known == profile) return true;
  return false;
}

// What a user made with a profile starts with (the administrator passes every test and needs
// none). The permission editor changes them one by one afterwards.
inline std::vector<std::string_view> profilePermissions(std::string_view profile) {
  // Each profile's list is written out in full, and nothing here checks that its entries are among
  // kPermissionCodes.
  if (profile == "CAIXA")
    return {"pdv_vender", "caixa_ver", "caixa_abrir", "caixa_fechar", "caixa_movimentar", "clientes_ver"};
  if (profile == "VENDEDOR")
    return {"pdv_vender", "vendas_ver", "produtos_ver", "clientes_ver", "clientes_cadastrar"};
  if (profile == "ESTOQUISTA")
    return {"produtos_ver", "produtos_cadastrar", "produtos_editar", "estoque_ajustar",
            "estoque_transferir", "fornecedores_ver", "compras_ver", "compras_criar"};
  if (profile == "FINANCEIRO")
    return {"dashboard", "relatorios_ver", "financeiro_ver", "financeiro_cadastrar",
            "financeiro_editar", "caixa_ver", "clientes_ver", "fornecedores_ver"};
  // Built by filtering kPermissionCodes, so a code added later reaches GERENTE unless it is listed
  // among the four exclusions; with 46 codes this gives 42.
  if (profile == "GERENTE") {
    // Everything but the administration of the company itself.
    std::vector<std::string_view> all;
    for (auto code : kPermissionCodes)
      if (code != "empresa_editar" && code != "usuarios_administrar" && code != "backup_administrar" &&
          code != "configuracoes_editar")
        all.push_back(code);
    return all;
  }
  // ADMIN, and any name not matched above (including a lowercase profile), starts with no codes.
  return {};
}

}  // namespace lumora::cloud
