// The company record that documents print.
#pragma once

#include <optional>
#include <string>

#include "db.hpp"
#include "service.hpp"

namespace lumora::cloud {

struct CompanyRecord {
  std::string nomeFantasia, razaoSocial, documento, telefone, email, endereco, logoPng;
};

// Both throw StorageError when the database fails.
// The stored record, or nothing while the company data was never written.
std::optional<CompanyRecord> companyRecord(Connection& db);

// Whether the company has a name to print: its record's trade or legal name, or, before the
// record exists, the name it was registered with.
bool companyNamed(Service& service, const std::string& tenantSchema, Connection& db);

}  // namespace lumora::cloud
