// The permission codes a user can hold: those the navigation and the screens test.
#pragma once

#include <array>
#include <string_view>

namespace lumora::cloud {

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

inline constexpr std::array<std::string_view, 6> kProfiles = {
    "ADMIN", "GERENTE", "CAIXA", "VENDEDOR", "ESTOQUISTA", "FINANCEIRO"};

constexpr bool knownPermission(std::string_view code) {
  for (auto known : kPermissionCodes)
    if (known == code) return true;
  return false;
}

constexpr bool knownProfile(std::string_view profile) {
  for (auto known : kProfiles)
    if (known == profile) return true;
  return false;
}

}  // namespace lumora::cloud
