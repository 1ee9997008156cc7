// The customer and supplier register: the whole record kept and listed, the search, the CPF/CNPJ
// rules, refusals that leave the records as they were, who may do what, and a contact's sales
// and statement seen only in the units the user works in.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "counter_support.hpp"
#include "modules/contatos.hpp"

namespace lumora::cloud::test {
namespace {

// Builds a customer body that fills every member the register keeps. Each key in overrides
// replaces or adds one member, so a test can change a single field or add extras such as id. uf is
// sent in lower case on purpose: the listing returns it upper-cased.
json fullCustomer(json overrides = json::object()) {
  json body = {{"nome", "Maria da Conceição Souza"},
               {"tipo_pessoa", "FISICA"},
               {"documento", "529.982.247-25"},
               {"rg_ie", "12.345.678-9"},
               {"telefone", "(11) 3333-4444"},
               {"telefone2", ""},
               {"celular", "(11) 98888-7777"},
               {"email", "maria@example.com"},
               {"cep", "01310-100"},
               {"logradouro", "Av. Paulista"},
               {"numero", "1000"},
               {"complemento", "sala 5"},
               {"bairro", "Bela Vista"},
               {"cidade", "São Paulo"},
               {"uf", "sp"},
               {"codigo_municipio", "3550308"},
               {"limite_credito", 1500.5},
               {"credito_ilimitado", false},
               {"condicao_pagamento", "30/60"},
               {"categoria_financeira", "Vendas balcão"},
               {"vendedor_id", nullptr},
               {"observacao", "Prefere entrega à tarde"},
               {"ativo", true}};
  for (auto& [k, v] : overrides.items()) body[k] = v;
  return body;
}

// A non-200 answer records a failed expectation but the body is still returned, so the caller's
// next assertion reports against the error body.
json listOf(TestCloud& cloud, const std::string& path, const std::string& token) {
  Answer a = cloud.call("GET", path, std::nullopt, token);
  EXPECT_EQ(a.status, 200) << path << " " << a.raw;
  return a.body;
}

// Keeps only each element's nome in list order. Comparisons against it therefore also check the
// order, which in every expected list here is alphabetical.
json names(const json& list) {
  json out = json::array();
  for (const auto& c : list) out.push_back(c["nome"]);
  return out;
}

// Posts to "/<kind>-v28" and expects 201. It returns the new id, or 0 when the answer has no id.
std::int64_t create(TestCloud& cloud, const std::string& kind, const json& body, const std::string& token) {
  Answer a = cloud.call("POST", "/" + kind + "-v28", body, token);
  EXPECT_EQ(a.status, 201) << a.raw;
  return a.body.value("id", std::int64_t{0});
}

// Each case feeds one typed document to validCpfOrCnpj. The length decides the kind: 11 characters
// are checked as a CPF and 14 as a CNPJ, with or without the . - / punctuation. The alphabetic
// cases include a lower-case CNPJ that is also accepted.
TEST(ContactDocumentTest, CheckDigitsOfCpfAndCnpj) {
  struct Case {
    const char* typed;
    bool valid;
  };
  const Case cases[] = {
      {"529.982.247-25", true},
      {"52998224725", true},
      {"111.444.777-35", true},
      {"11.222.333/0001-81", true},
      {"11444777000161", true},
      {"04.252.011/0001-10", true},  // remainders below two give a zero check digit
      {"123.456.789-09", true},      // a remainder of ten gives a zero check digit
      {"12.ABC.345/01DE-35", true},  // alphanumeric CNPJ: letters count by their character code
      {"12abc34501de35", true},
      {"529.982.247-24", false},     // second check digit wrong
      {"529.982.247-15", false},     // first check digit wrong
      {"111.111.111-11", false},     // one repeated digit
      {"00.000.000/0000-00", false},
      {"11.222.333/0001-82", false},
      {"11.222.333/0001-91", false},
      {"12.ABC.345/01DE-3A", false},  // check digits are always digits
      {"ABC.982.247-25", false},      // a CPF has no letters
      {"5299822472", false},          // ten digits
      {"529982247250", false},        // twelve digits
      {"529.982.247-25!", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validCpfOrCnpj(c.typed), c.valid) << c.typed;
  // documentKey is the comparison form: punctuation removed and letters upper-cased. This is why a
  // bare document is later reported as a duplicate of a punctuated one.
  EXPECT_EQ(documentKey("12.abc.345/01de-35"), "12ABC34501DE35");
}

TEST(ContactsTest, ACustomerIsKeptWholeListedSearchedEditedAndDeletedOnlyWithoutSales) {
  TestCloud cloud{withProvisioning()};
  Provisioned co = provisionCompany(cloud, "adm-cli");
  // The seller row is inserted straight into the company schema so id 7 exists to link. The
  // listing then returns both vendedor_id and the seller's name under vendedor.
  companySql(cloud, co.schema, "INSERT INTO vendedores (id, nome, unidade_id) VALUES (7, 'Paulo Vendedor', 1)");
  std::int64_t maria = create(cloud, "clientes", fullCustomer({{"vendedor_id", 7}}), co.admin);
  std::int64_t jose = create(cloud, "clientes",
                             {{"nome", "José Silva"}, {"documento", "11.222.333/0001-81"}, {"tipo_pessoa", "JURIDICA"},
                              {"celular", "21 99999-1234"}},
                             co.admin);

  // mostrar_inativos=true makes the list include every record regardless of ativo.
  json all = listOf(cloud, "/clientes-v28?mostrar_inativos=true", co.admin);
  ASSERT_EQ(names(all), json({"José Silva", "Maria da Conceição Souza"}));
  // Whole-object equality: every member comes back as sent, except uf, which is upper-cased, and
  // the added vendedor name. No other member may appear.
  json expected = fullCustomer({{"id", maria}, {"uf", "SP"}, {"vendedor_id", 7}, {"vendedor", "Paulo Vendedor"}});
  EXPECT_EQ(all[1], expected);
  // A record sent without the optional members is stored with their empty values, and active.
  EXPECT_EQ(all[0]["limite_credito"], 0);
  EXPECT_EQ(all[0]["ativo"], true);
  EXPECT_EQ(all[0]["vendedor_id"], nullptr);
  EXPECT_EQ(all[0]["condicao_pagamento"], "");

  // The search: name without case or accents, initials with or without the joining words,
  // the document and the telephones by their digits.
  struct Search {
    const char* busca;
    json found;
  };
  // "mcs" and "mdcs" both match, so the initials work with or without the joining "da". The
  // document and telephones match by their digits whether the term is punctuated or bare. One term
  // is percent-encoded because it holds a non-ASCII letter.
  const Search searches[] = {
      {"conceicao", {"Maria da Conceição Souza"}},
      {"JOS%C3%89", {"José Silva"}},
      {"mcs", {"Maria da Conceição Souza"}},
      {"mdcs", {"Maria da Conceição Souza"}},
      {"js", {"José Silva"}},
      {"52998224725", {"Maria da Conceição Souza"}},
      {"11.222.333", {"José Silva"}},
      {"98888-7777", {"Maria da Conceição Souza"}},
      {"33334444", {"Maria da Conceição Souza"}},
      {"nenhum", json::array()},
  };
  for (const Search& s : searches) {
    std::string path = "/clientes-v28?mostrar_inativos=true&busca=" + std::string(s.busca);
    // No current term has a space. The loop keeps any term with spaces a valid URL.
    for (std::size_t at; (at = path.find(' ')) != std::string::npos;) path.replace(at, 1, "%20");
    EXPECT_EQ(names(listOf(cloud, path, co.admin)), s.found) << s.busca;
  }

  // Inactivating is an edit; the inactive customer leaves the default list and the counter's.
  Answer edited = cloud.call("PUT", "/clientes-v28/" + std::to_string(jose),
                             json{{"nome", "José Silva ME"}, {"documento", "11222333000181"}, {"ativo", false}}, co.admin);
  // The edit sends only nome, documento and ativo, with the same CNPJ in bare form. It is accepted
  // rather than reported as a duplicate, because the document belongs to the record being edited.
  ASSERT_EQ(edited.status, 200) << edited.raw;
  EXPECT_EQ(names(listOf(cloud, "/clientes-v28", co.admin)), json({"Maria da Conceição Souza"}));
  EXPECT_EQ(names(listOf(cloud, "/clientes-v28?mostrar_inativos=false", co.admin)), json({"Maria da Conceição Souza"}));
  EXPECT_EQ(names(listOf(cloud, "/clientes", co.admin)), json({"Maria da Conceição Souza"}));
  EXPECT_EQ(names(listOf(cloud, "/clientes-v28?mostrar_inativos=true", co.admin)),
            json({"José Silva ME", "Maria da Conceição Souza"}));

  // Maria buys at the counter: her sale is in her history and she can no longer be deleted.
  openCash(cloud, co.admin, 1, 1, 0);
  // The sale is made through the counter's /vendas, linked to the customer by cliente_id. It needs
  // the unit-1 cash session opened on the line above.
  Answer sale = cloud.call("POST", "/vendas", saleBody({{"cliente_id", maria}}), co.admin);
  ASSERT_EQ(sale.status, 201) << sale.raw;
  // Each history row carries the sale id, total, payment method, the unit's name and a non-empty
  // sale time.
  json history = listOf(cloud, "/clientes-v28/" + std::to_string(maria) + "/vendas", co.admin);
  ASSERT_EQ(history.size(), 1u) << history;
  EXPECT_EQ(history[0]["id"], sale.body["venda_id"]);
  EXPECT_EQ(history[0]["total"], 10.98);
  EXPECT_EQ(history[0]["forma_pagamento"], "DINHEIRO");
  EXPECT_EQ(history[0]["unidade"], "Loja Matriz");
  EXPECT_FALSE(history[0]["vendido_em"].get<std::string>().empty());
  // A customer without sales gets an empty array, not 404.
  EXPECT_EQ(listOf(cloud, "/clientes-v28/" + std::to_string(jose) + "/vendas", co.admin), json::array());

  // Once any sale references the customer, deletion is refused with 409. The detail points to
  // unticking Ativo instead.
  Answer kept = cloud.call("DELETE", "/clientes-v28/" + std::to_string(maria), std::nullopt, co.admin);
  EXPECT_EQ(kept.status, 409);
  EXPECT_EQ(kept.detail(), "Este cliente tem vendas registradas e não pode ser excluído. Desmarque \"Ativo\" para inativá-lo.");
  Answer gone = cloud.call("DELETE", "/clientes-v28/" + std::to_string(jose), std::nullopt, co.admin);
  EXPECT_EQ(gone.status, 200) << gone.raw;
  EXPECT_EQ(names(listOf(cloud, "/clientes-v28?mostrar_inativos=true", co.admin)), json({"Maria da Conceição Souza"}));
  // Deleting the same id again gives 404. After the deletion the next line can register the same
  // CNPJ again without a conflict.
  EXPECT_EQ(cloud.call("DELETE", "/clientes-v28/" + std::to_string(jose), std::nullopt, co.admin).status, 404);
  // The freed document may be used again.
  create(cloud, "clientes", {{"nome", "Outro"}, {"documento", "11222333000181"}}, co.admin);
}

TEST(ContactsTest, RefusalsNameTheProblemAndChangeNothing) {
  TestCloud cloud{withProvisioning()};
  Provisioned co = provisionCompany(cloud, "adm-recusa");
  std::int64_t maria = create(cloud, "clientes", fullCustomer(), co.admin);
  std::int64_t jose = create(cloud, "clientes", {{"nome", "José"}, {"documento", "111.444.777-35"}}, co.admin);
  create(cloud, "fornecedores", {{"nome", "Papelaria Central"}, {"documento", "11.444.777/0001-61"}}, co.admin);
  json customersBefore = listOf(cloud, "/clientes-v28?mostrar_inativos=true", co.admin);
  json suppliersBefore = listOf(cloud, "/fornecedores-v28?mostrar_inativos=true", co.admin);

  struct Case {
    const char* label;
    std::string method;
    std::string path;
    json body;
    int status;
    std::string detail;
  };
  std::string joseUrl = "/clientes-v28/" + std::to_string(jose);
  // Most bodies blank the document so the stored document of the maria record cannot be the error
  // reported; cases about the document keep it. In the duplicate messages the document is quoted
  // as the request typed it, bare or punctuated, and the register is named as cliente or
  // fornecedor. Numbers: 10.005 fails for its third decimal, and -1 fails as negative.
  const Case cases[] = {
      {"sem nome", "POST", "/clientes-v28", fullCustomer({{"nome", "   "}, {"documento", ""}}), 422,
       "Informe o nome / razão social para salvar."},
      {"nome longo", "POST", "/clientes-v28", fullCustomer({{"nome", std::string(201, 'a')}, {"documento", ""}}), 422,
       "O campo Nome / Razão social aceita até 200 caracteres."},
      {"CPF com dígito errado", "POST", "/clientes-v28", fullCustomer({{"documento", "529.982.247-24"}}), 422,
       "CPF inválido: confira os dígitos."},
      {"CNPJ com dígito errado", "POST", "/fornecedores-v28", {{"nome", "X"}, {"documento", "11.222.333/0001-82"}}, 422,
       "CNPJ inválido: confira os dígitos."},
      {"documento curto", "POST", "/clientes-v28", fullCustomer({{"documento", "123.456"}}), 422,
       "Informe o CPF com 11 dígitos ou o CNPJ com 14 caracteres."},
      {"documento com sinais", "POST", "/clientes-v28", fullCustomer({{"documento", "529*982*247*25"}}), 422,
       "O CPF / CNPJ aceita apenas números, letras do CNPJ e os sinais . - /."},
      {"CPF de outro cliente", "POST", "/clientes-v28", fullCustomer({{"nome", "Outra"}, {"documento", "52998224725"}}),
       409, "O CPF/CNPJ 52998224725 já está cadastrado para o cliente \"Maria da Conceição Souza\"."},
      {"edição com CPF de outro", "PUT", joseUrl, fullCustomer({{"nome", "José"}}), 409,
       "O CPF/CNPJ 529.982.247-25 já está cadastrado para o cliente \"Maria da Conceição Souza\"."},
      {"CNPJ de outro fornecedor", "POST", "/fornecedores-v28", {{"nome", "Y"}, {"documento", "11444777000161"}}, 409,
       "O CPF/CNPJ 11444777000161 já está cadastrado para o fornecedor \"Papelaria Central\"."},
      {"tipo de pessoa", "POST", "/clientes-v28", fullCustomer({{"tipo_pessoa", "EMPRESA"}, {"documento", ""}}), 422,
       "O campo Tipo de pessoa aceita FISICA ou JURIDICA."},
      {"UF", "POST", "/clientes-v28", fullCustomer({{"uf", "XX"}, {"documento", ""}}), 422, "UF inválida: XX."},
      {"município", "POST", "/clientes-v28", fullCustomer({{"codigo_municipio", "35-503"}, {"documento", ""}}), 422,
       "O Código IBGE do município aceita apenas dígitos."},
      {"condição", "POST", "/clientes-v28", fullCustomer({{"condicao_pagamento", "90 DIAS"}, {"documento", ""}}), 422,
       "Condição de pagamento padrão inválida: 90 DIAS."},
      {"limite com três casas", "POST", "/clientes-v28", fullCustomer({{"limite_credito", 10.005}, {"documento", ""}}),
       422, "Limite de crédito inválido: informe um valor de zero para cima com até duas casas decimais."},
      {"limite negativo", "PUT", joseUrl, fullCustomer({{"limite_credito", -1}, {"documento", ""}}), 422,
       "Limite de crédito inválido: informe um valor de zero para cima com até duas casas decimais."},
      {"crédito ilimitado em texto", "POST", "/clientes-v28",
       fullCustomer({{"credito_ilimitado", "sim"}, {"documento", ""}}), 422,
       "O campo Crédito ilimitado deve ser verdadeiro ou falso."},
      {"vendedor inexistente", "POST", "/clientes-v28", fullCustomer({{"vendedor_id", 999}, {"documento", ""}}), 422,
       "Vendedor vinculado não encontrado."},
      {"vendedor inválido", "POST", "/clientes-v28", fullCustomer({{"vendedor_id", "x"}, {"documento", ""}}), 422,
       "Vendedor vinculado inválido."},
      {"ativo em texto", "PUT", joseUrl, {{"nome", "José"}, {"ativo", "NAO"}}, 422,
       "O campo Ativo deve ser verdadeiro ou falso."},
      {"corpo que não é objeto", "POST", "/clientes-v28", json::array(), 400, ""},
      {"cliente inexistente", "PUT", "/clientes-v28/999", fullCustomer({{"documento", ""}}), 404,
       "Cliente não encontrado."},
      {"fornecedor inexistente", "DELETE", "/fornecedores-v28/999", nullptr, 404, "Fornecedor não encontrado."},
  };
  // A null body in the table means no body is sent at all; the DELETE case needs that.
  for (const Case& c : cases) {
    Answer a = cloud.call(c.method, c.path, c.body.is_null() ? std::nullopt : std::optional<json>(c.body), co.admin);
    EXPECT_EQ(a.status, c.status) << c.label << ": " << a.raw;
    // An empty expected detail only requires some message to be present. Only the 400 case for a
    // non-object body uses this.
    if (!c.detail.empty()) {
      EXPECT_EQ(a.detail(), c.detail) << c.label;
    } else {
      EXPECT_FALSE(a.detail().empty()) << c.label;
    }
  }
  EXPECT_EQ(listOf(cloud, "/clientes-v28?mostrar_inativos=true", co.admin), customersBefore);
  EXPECT_EQ(listOf(cloud, "/fornecedores-v28?mostrar_inativos=true", co.admin), suppliersBefore);

  // mostrar_inativos accepts only true or false. Dates must be real calendar days in AAAA-MM-DD,
  // so 2026-02-30 fails like 01/02/2026, and a start after the end is refused. An unknown or
  // non-numeric id gives 404, not 422.
  struct Query {
    std::string path;
    int status;
    std::string detail;
  };
  std::string mariaUrl = "/clientes-v28/" + std::to_string(maria);
  const Query queries[] = {
      {"/clientes-v28?mostrar_inativos=sim", 422, "O filtro mostrar_inativos aceita true ou false."},
      {mariaUrl + "/extrato?data_ini=2026-02-30&data_fim=", 422, "Data inválida: 2026-02-30. Use o formato AAAA-MM-DD."},
      {mariaUrl + "/extrato?data_ini=01/02/2026", 422, "Data inválida: 01/02/2026. Use o formato AAAA-MM-DD."},
      {mariaUrl + "/extrato?data_ini=2026-03-01&data_fim=2026-02-28", 422,
       "A data inicial não pode ser posterior à data final."},
      {"/clientes-v28/999/extrato?data_ini=&data_fim=", 404, "Cliente não encontrado."},
      {"/clientes-v28/999/vendas", 404, "Cliente não encontrado."},
      {"/fornecedores-v28/999/compras", 404, "Fornecedor não encontrado."},
      {"/clientes-v28/abc/vendas", 404, "Cliente não encontrado."},
  };
  // Every query here is expected to fail, and each detail is compared exactly.
  for (const Query& q : queries) {
    Answer a = cloud.call("GET", q.path, std::nullopt, co.admin);
    EXPECT_EQ(a.status, q.status) << q.path << ": " << a.raw;
    EXPECT_EQ(a.detail(), q.detail) << q.path;
  }
}

TEST(ContactsTest, TheStatementAndPurchasesAnswerForAKnownContact) {
  TestCloud cloud{withProvisioning()};
  Provisioned co = provisionCompany(cloud, "adm-extrato");
  std::int64_t maria = create(cloud, "clientes", fullCustomer(), co.admin);
  std::int64_t papel = create(cloud, "fornecedores", {{"nome", "Papelaria"}}, co.admin);
  // An empty statement has no lines and zeros for aberto, vencido and pago. Both empty dates and a
  // full-year range return it.
  json empty = {{"linhas", json::array()}, {"resumo", {{"aberto", 0}, {"vencido", 0}, {"pago", 0}}}};
  EXPECT_EQ(listOf(cloud, "/clientes-v28/" + std::to_string(maria) + "/extrato?data_ini=&data_fim=", co.admin), empty);
  EXPECT_EQ(listOf(cloud, "/fornecedores-v28/" + std::to_string(papel) + "/extrato?data_ini=2026-01-01&data_fim=2026-12-31",
                   co.admin),
            empty);
  // A supplier without purchases gets an empty array.
  EXPECT_EQ(listOf(cloud, "/fornecedores-v28/" + std::to_string(papel) + "/compras", co.admin), json::array());
  // A customer and a supplier are different records: the customer's number names no supplier.
  companySql(cloud, co.schema, "DELETE FROM fornecedores");
  // The customer rows are untouched by the DELETE. The 404 shows the supplier statement looks its
  // id up only among suppliers.
  EXPECT_EQ(cloud.call("GET", "/fornecedores-v28/" + std::to_string(papel) + "/extrato", std::nullopt, co.admin).status,
            404);
}

TEST(ContactsTest, EachOperationNeedsItsPermissionAndSalesShowOnlyTheUsersUnits) {
  TestCloud cloud{withProvisioning()};
  // Each user gets one permission set. cli-edit has editar without ver, forn-cad has only supplier
  // rights, and cli-loja2 has ver but is bound to unit 2.
  Provisioned co = provisionCompany(
      cloud, "adm-perm",
      json::array({userRequest("cli-ver", json::array({"clientes_ver"})),
                   userRequest("cli-cad", json::array({"clientes_ver", "clientes_cadastrar"})),
                   userRequest("cli-edit", json::array({"clientes_editar"})),
                   userRequest("cli-exc", json::array({"clientes_excluir"})),
                   userRequest("forn-cad", json::array({"fornecedores_cadastrar", "fornecedores_ver"})),
                   userRequest("prod-ver", json::array({"produtos_ver"})),
                   userRequest("cli-loja2", json::array({"clientes_ver"}), {{"unidade_id", 2}})}));
  // Each provisioned user's password is "senha-" followed by the login, as the settings tests also
  // assume.
  auto tok = [&](const std::string& who) { return cloud.login(who, "senha-" + who); };
  std::string ver = tok("cli-ver"), cad = tok("cli-cad"), edit = tok("cli-edit"), exc = tok("cli-exc"),
              forn = tok("forn-cad"), prod = tok("prod-ver"), loja2 = tok("cli-loja2");

  // The record is created by cad, which holds clientes_ver and clientes_cadastrar.
  std::int64_t id = create(cloud, "clientes", fullCustomer(), cad);
  std::string url = "/clientes-v28/" + std::to_string(id);
  // token is a pointer so the no-session case can pass null and send an empty token. It points at
  // the locals declared above, which outlive the loop.
  struct Case {
    std::string who;
    const std::string* token;
    std::string method;
    std::string path;
    std::optional<json> body;
    int status;
  };
  const json edited = fullCustomer({{"nome", "Maria S."}});
  // Permissions do not imply one another: editar cannot list, read sales or read the statement,
  // and cadastrar cannot edit. The successful edit comes last, so every refused case ran against
  // the unedited record.
  const Case cases[] = {
      {"ver lista", &ver, "GET", "/clientes-v28", std::nullopt, 200},
      {"ver não cria", &ver, "POST", "/clientes-v28", fullCustomer({{"documento", ""}}), 403},
      {"ver não edita", &ver, "PUT", url, edited, 403},
      {"ver não exclui", &ver, "DELETE", url, std::nullopt, 403},
      {"cadastrar não edita", &cad, "PUT", url, edited, 403},
      {"editar não lista", &edit, "GET", "/clientes-v28", std::nullopt, 403},
      {"editar não vê vendas", &edit, "GET", url + "/vendas", std::nullopt, 403},
      {"editar não vê extrato", &edit, "GET", url + "/extrato", std::nullopt, 403},
      {"fornecedores não cria cliente", &forn, "POST", "/clientes-v28", fullCustomer({{"documento", ""}}), 403},
      {"produtos não lista clientes", &prod, "GET", "/clientes-v28", std::nullopt, 403},
      {"produtos não cria fornecedor", &prod, "POST", "/fornecedores-v28", json{{"nome", "F"}}, 403},
      {"sem sessão", nullptr, "GET", "/clientes-v28", std::nullopt, 401},
      {"editar edita", &edit, "PUT", url, edited, 200},
  };
  for (const Case& c : cases) {
    Answer a = cloud.call(c.method, c.path, c.body, c.token ? *c.token : std::string());
    EXPECT_EQ(a.status, c.status) << c.who << ": " << a.raw;
    // Every 403 carries the same generic detail, whatever the operation.
    if (c.status == 403) {
      EXPECT_EQ(a.detail(), "Você não tem permissão para esta operação.") << c.who;
    }
  }
  // The list shows the name saved by the last case, read by the view-only user.
  EXPECT_EQ(names(listOf(cloud, "/clientes-v28", ver)), json({"Maria S."}));

  // The product form's readers see suppliers' names only; the supplier register sees the record.
  create(cloud, "fornecedores", {{"nome", "Gráfica Sul"}, {"documento", "11.444.777/0001-61"}}, forn);
  // A user with only produtos_ver may read the supplier list, but each record has just three
  // members. The supplier user sees the whole record, documento included.
  json light = listOf(cloud, "/fornecedores-v28?mostrar_inativos=false", prod);
  ASSERT_EQ(light.size(), 1u);
  EXPECT_EQ(light[0].size(), 3u) << light;  // id, nome, ativo
  EXPECT_EQ(light[0]["nome"], "Gráfica Sul");
  EXPECT_EQ(listOf(cloud, "/fornecedores-v28", forn)[0]["documento"], "11.444.777/0001-61");
  // Purchasing's light list: active suppliers only, for anyone signed in.
  create(cloud, "fornecedores", {{"nome", "Antiga Ltda"}, {"ativo", false}}, forn);
  // /fornecedores answers a customer-only user and includes documento. It lists active suppliers
  // only, so the inactive one just created is absent.
  json purchasing = listOf(cloud, "/fornecedores", ver);
  EXPECT_EQ(names(purchasing), json({"Gráfica Sul"}));
  EXPECT_EQ(purchasing[0]["documento"], "11.444.777/0001-61");
  // With mostrar_inativos=true the supplier register lists the inactive supplier too, in name
  // order, although it was created second.
  EXPECT_EQ(names(listOf(cloud, "/fornecedores-v28?mostrar_inativos=true", forn)), json({"Antiga Ltda", "Gráfica Sul"}));
  // That list still needs a session: with no token it answers 401.
  EXPECT_EQ(cloud.call("GET", "/fornecedores", std::nullopt, "").status, 401);

  // Sales in both units: the administrator sees both, the unit-2 user only unit 2's.
  openCash(cloud, co.admin, 1, 1, 0);
  // One cash session is opened per unit. The second sale sets its unit, depot and terminal to 2 so
  // it is recorded in the second store.
  openCash(cloud, co.admin, 2, 2, 0);
  ASSERT_EQ(cloud.call("POST", "/vendas", saleBody({{"cliente_id", id}}), co.admin).status, 201);
  ASSERT_EQ(cloud.call("POST", "/vendas",
                       saleBody({{"cliente_id", id}, {"unidade_id", 2}, {"deposito_id", 2}, {"caixa_terminal_id", 2}}),
                       co.admin)
                .status,
            201);
  json units = json::array();
  for (const auto& s : listOf(cloud, url + "/vendas", co.admin)) units.push_back(s["unidade"]);
  // The unit names are sorted before comparing because the history's order is not asserted.
  std::sort(units.begin(), units.end());
  EXPECT_EQ(units, json({"Loja Filial", "Loja Matriz"}));
  // loja2 is bound to unit 2, so it sees only that unit's sale.
  json mine = listOf(cloud, url + "/vendas", loja2);
  ASSERT_EQ(mine.size(), 1u) << mine;
  EXPECT_EQ(mine[0]["unidade"], "Loja Filial");
  // exc holds clientes_excluir and passes the permission check. The 409 comes from the record's
  // sales.
  Answer refused = cloud.call("DELETE", url, std::nullopt, exc);
  EXPECT_EQ(refused.status, 409) << refused.raw;

  // Another company's contacts are not there.
  Provisioned other = provisionCompany(cloud, "adm-perm-outra");
  // A freshly provisioned company starts with no customers, even with mostrar_inativos=true.
  EXPECT_EQ(listOf(cloud, "/clientes-v28?mostrar_inativos=true", other.admin), json::array());
  // For another company this company's record id is unknown, so the answer is 404, not 403.
  EXPECT_EQ(cloud.call("PUT", url, edited, other.admin).status, 404);
  EXPECT_EQ(cloud.call("GET", url + "/vendas", std::nullopt, other.admin).status, 404);
  // The same document may be registered by another company.
  create(cloud, "clientes", fullCustomer(), other.admin);
}

TEST(ContactsTest, CustomersAndSuppliersOfAnOlderDatabaseJoinTheRegister) {
  TestCloud cloud{withProvisioning()};
  // The demo company's schema is rebuilt into the older table shape. Its document indexes and most
  // columns are dropped, and the migration rows of version 2 are removed. Foreign keys stay off
  // while the tables are swapped.
  const std::string tenant = cloud.demo().tenantSchema;
  // The tables as the counter and the product form first made them, with their rows.
  companyScript(cloud, tenant, R"sql(
    PRAGMA foreign_keys = OFF;
    DROP INDEX clientes_documento;
    DROP INDEX fornecedores_documento;
    CREATE TABLE clientes_antes (id INTEGER PRIMARY KEY, nome TEXT NOT NULL, documento TEXT NOT NULL DEFAULT '',
      telefone TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '', ativo INTEGER NOT NULL DEFAULT 1);
    INSERT INTO clientes_antes VALUES (50, 'Cliente Antigo', '529.982.247-25', '(11) 3333-4444', 'a@b.com', 1);
    DROP TABLE clientes;
    ALTER TABLE clientes_antes RENAME TO clientes;
    CREATE TABLE fornecedores_antes (id INTEGER PRIMARY KEY, nome TEXT NOT NULL, ativo INTEGER NOT NULL DEFAULT 1);
    INSERT INTO fornecedores_antes VALUES (60, 'Fornecedor Antigo', 0);
    DROP TABLE fornecedores;
    ALTER TABLE fornecedores_antes RENAME TO fornecedores;
    DELETE FROM migracoes WHERE modulo IN ('clientes', 'fornecedores') AND versao = 2;
    PRAGMA foreign_keys = ON;
  )sql");
  // The checks below expect the restart to bring the tables back to the current shape and keep
  // their rows.
  cloud.restart();
  // A new token is taken after the restart, with the demo admin's login.
  std::string token = cloud.login("admin", kDemoPassword);

  // The older customer row comes back with its document and defaults for the members it lacked:
  // FISICA, a limit of 0, and active from its stored 1.
  json customers = listOf(cloud, "/clientes-v28?mostrar_inativos=true", token);
  ASSERT_EQ(customers.size(), 1u) << customers;
  EXPECT_EQ(customers[0]["documento"], "529.982.247-25");
  EXPECT_EQ(customers[0]["tipo_pessoa"], "FISICA");
  EXPECT_EQ(customers[0]["limite_credito"], 0);
  EXPECT_EQ(customers[0]["ativo"], true);
  // The migrated telephone is searchable by its digits, and the counter's /clientes path lists the
  // row.
  EXPECT_EQ(names(listOf(cloud, "/clientes-v28?busca=33334444", token)), json({"Cliente Antigo"}));
  EXPECT_EQ(names(listOf(cloud, "/clientes", token)), json({"Cliente Antigo"}));
  // The older row's document is compared like a new one.
  Answer twice = cloud.call("POST", "/clientes-v28", json{{"nome", "Novo"}, {"documento", "52998224725"}}, token);
  // The stored punctuated document and the bare one in the request give the same key, so the new
  // customer is refused with 409.
  EXPECT_EQ(twice.status, 409) << twice.raw;
  EXPECT_EQ(twice.detail(), "O CPF/CNPJ 52998224725 já está cadastrado para o cliente \"Cliente Antigo\".");

  // The older supplier table had no documento, so the row reads an empty document. Its stored 0
  // reads as inactive.
  json suppliers = listOf(cloud, "/fornecedores-v28?mostrar_inativos=true", token);
  ASSERT_EQ(suppliers.size(), 1u) << suppliers;
  EXPECT_EQ(suppliers[0]["nome"], "Fornecedor Antigo");
  EXPECT_EQ(suppliers[0]["documento"], "");
  EXPECT_EQ(suppliers[0]["ativo"], false);
  // The migrated supplier takes a CNPJ and becomes active. Because /fornecedores lists only active
  // suppliers, it then appears there.
  Answer edited = cloud.call("PUT", "/fornecedores-v28/60",
                             json{{"nome", "Fornecedor Antigo"}, {"documento", "11.222.333/0001-81"}, {"ativo", true}}, token);
  EXPECT_EQ(edited.status, 200) << edited.raw;
  EXPECT_EQ(names(listOf(cloud, "/fornecedores", token)), json({"Fornecedor Antigo"}));
}

}  // namespace
}  // namespace lumora::cloud::test
