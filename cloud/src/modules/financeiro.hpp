// Accounts payable and receivable, as the other areas reach them: the notices summary's due
// balances, a contact's statement, and the receivable a sale on terms leaves behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modules/contatos.hpp"
#include "request.hpp"
#include "service.hpp"

namespace lumora::cloud {

// Stored account types: a receivable (its counterpart a customer) and a payable (a supplier).
inline constexpr std::string_view kReceita = "RECEITA";
inline constexpr std::string_view kDespesa = "DESPESA";

// "Today" of the service: the São Paulo calendar day of its clock.
std::string todaySaoPaulo(const Service& service);

// Open balances of one type in one unit, in cents: overdue (due before today) and the rest
// (due today or later, or without a due date).
struct DueBalances {
  std::int64_t vencido = 0;
  std::int64_t aVencer = 0;
};
DueBalances dueBalances(Connection& db, std::int64_t unit, std::string_view tipo, const std::string& today);

// The contact's accounts in the units the user works in, due between ini and fim (AAAA-MM-DD,
// empty for unbounded), with what is open, overdue and settled: {linhas, resumo}.
json contactStatement(Connection& db, const User& user, ContactKind kind, std::int64_t contactId,
                      const std::string& ini, const std::string& fim, const std::string& today);

// A sale on terms: what the customer owes for it, recorded in the sale's own transaction.
struct SaleOnTerms {
  std::int64_t vendaId = 0;
  std::int64_t unidadeId = 0;
  std::int64_t clienteId = 0;
  std::int64_t usuarioId = 0;
  std::int64_t valorCents = 0;  // what is left to pay after exchange credit
  std::string when;             // the sale's time, ISO with the São Paulo offset
};
// The receivable(s) of the sale, due by the customer's payment terms. Throws StorageError.
void recordSaleReceivable(Connection& db, const SaleOnTerms& sale);

}  // namespace lumora::cloud
