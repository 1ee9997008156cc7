// Customers and suppliers share one record and one set of routes; clientes.cpp and
// fornecedores.cpp own their tables and mount these routes on their own paths.
#pragma once

#include <string>
#include <string_view>

#include "router.hpp"

namespace lumora::cloud {

enum class ContactKind { Cliente, Fornecedor };

// GET, POST /<kind>-v28; PUT, DELETE /<kind>-v28/:id; GET /<kind>-v28/:id/extrato; and
// GET /clientes-v28/:id/vendas or GET /fornecedores-v28/:id/compras.
void addContactRoutes(Routes& routes, ContactKind kind);

// GET /clientes and GET /fornecedores: the active contacts by name (id, nome, documento,
// telefone, email), for the screens that pick a buyer or a supplier.
Reply lightContactList(Call& call, ContactKind kind);

// The step that turns the table of the kind into the register's (columns for the whole record).
// Suppliers started with only a name, customers with the counter's document, phone and e-mail.
std::string_view registerMigration(ContactKind kind);

// The CPF or CNPJ as compared for duplicates: digits (and the letters of an alphanumeric CNPJ,
// in capitals) without punctuation.
std::string documentKey(std::string_view typed);

// Whether a typed document is a CPF (11 digits) or CNPJ (14 characters, the first twelve
// letters or digits) whose check digits agree. Punctuation (. - / spaces) is ignored.
bool validCpfOrCnpj(std::string_view typed);

}  // namespace lumora::cloud
