// Companies (tenants) and the one thing shared between them: the directory of sign-in names,
// which tells the sign-in which company a user belongs to. Everything else a company holds lives
// in its own database file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service.hpp"

namespace lumora::cloud {

struct CompanyUser {
  std::string usuario;
  std::string senha;
  std::string nome;
  std::string perfil;
  std::optional<std::int64_t> unidadeId;
  bool todasUnidades = false;
  std::vector<std::string> permissoes;
};

// A new company gets two units, each with a main warehouse and a cash terminal; its units are
// numbered 1 and 2. The first user is its administrator.
struct NewCompany {
  std::string nome;
  std::vector<CompanyUser> users;
};

struct CompanyOutcome {
  int status = 201;    // 201 created, 409 a sign-in name is taken, 500 failure
  std::string detail;  // when refused
  std::string tenantSchema;
  json summary;        // what was created, ids included
};

CompanyOutcome createCompany(Service& service, const NewCompany& company);

// Which company and user a sign-in name belongs to. Names are unique over all companies,
// compared exactly.
struct DirectoryEntry {
  std::string tenantSchema;
  std::int64_t userId = 0;
};
std::optional<DirectoryEntry> findUserName(Service& service, const std::string& usuario,
                                           SqlStatus& status);

// Takes a sign-in name for a user of the company; false when another user holds it.
bool claimUserName(Service& service, const std::string& usuario, const std::string& tenantSchema,
                   std::int64_t userId);
// Gives back a name the user held (after a rename, or a creation that did not finish).
void releaseUserName(Service& service, const std::string& usuario, const std::string& tenantSchema,
                     std::int64_t userId);

// Companies whose creation never finished (the service stopped half-way) are removed at start.
SqlStatus dropUnfinishedCompanies(Service& service);
SqlStatus listCompanies(Service& service, std::vector<std::string>& out);

}  // namespace lumora::cloud
