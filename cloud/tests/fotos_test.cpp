// Product photos through the real router: the lists name a stored photo by its version and carry
// none of its bytes, the photo route gives the whole value to whoever may read the unit's
// lists, and the version follows every change of the photo, whoever writes it.
#include <string>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// A photo as the catalogue form sends it: a WebP data URL of a few hundred kilobytes.
std::string photo(char fill, std::size_t size = 300'000) {
  return "data:image/webp;base64,UklGR" + std::string(size, fill) + "==";
}

constexpr const char* kOldPath = "/uploads/produtos/antiga.jpg";

struct PhotosTest : ::testing::Test {
  TestCloud cloud{withProvisioning()};
  std::string token = cloud.login("admin", kDemoPassword);
  std::string tenant = cloud.demo().tenantSchema;

  // The product's record as the form sends it back, with the given photo value.
  json record(std::int64_t id, const std::string& imagem) {
    json row = rowOf("/produtos-v28?unidade_id=1&mostrar_inativos=true", id);
    json body = row;
    for (const char* computed : {"id", "ativo", "fornecedor_principal", "estoque_nuvem", "imagem_foto"})
      body.erase(computed);
    body["unidade_id"] = 1;
    body["imagem_path"] = imagem;
    return body;
  }
  int save(std::int64_t id, const std::string& imagem) {
    return cloud.call("PUT", "/produtos-v28/" + std::to_string(id), record(id, imagem), token).status;
  }
  json rowOf(const std::string& list, std::int64_t id, const std::string& as = "") {
    Answer a = cloud.call("GET", list, std::nullopt, as.empty() ? token : as);
    EXPECT_EQ(a.status, 200) << a.raw.substr(0, 300);
    for (const auto& p : a.body)
      if (p["id"] == id) return p;
    ADD_FAILURE() << "product " << id << " not in " << list;
    return json::object();
  }
  Answer fotoOf(std::int64_t id, const std::string& as = "", const std::string& unit = "1") {
    return cloud.call("GET", "/produtos/" + std::to_string(id) + "/foto?unidade_id=" + unit, std::nullopt,
                      as.empty() ? token : as);
  }
  // The marker both lists show for the product (they must agree); empty when none.
  std::string marker(std::int64_t id) {
    json light = rowOf("/produtos?unidade_id=1", id), full = rowOf("/produtos-v28?unidade_id=1", id);
    EXPECT_EQ(light.value("imagem_foto", ""), full.value("imagem_foto", "")) << id;
    return light.value("imagem_foto", "");
  }
  // What the product row itself holds, read from the database.
  std::string storedInRow(std::int64_t id) {
    auto db = tenantDatabase(cloud.service(), tenant);
    Lease conn(*db);
    std::string value;
    run(*conn, "SELECT imagem_path FROM produtos WHERE id = ?", {id}, [&](const Row& r) { value = r.text(0); });
    return value;
  }
};

TEST_F(PhotosTest, ListsCarryAVersionInsteadOfThePhotoAndTheRouteGivesTheWholeValue) {
  ASSERT_EQ(save(kSugar, photo('A')), 200);
  companySql(cloud, tenant, "UPDATE produtos SET imagem_path = ? WHERE id = 3", {std::string(kOldPath)});

  for (const std::string list : {"/produtos?unidade_id=1", "/produtos-v28?unidade_id=1", "/produtos?unidade_id=1&busca=a"}) {
    Answer a = cloud.call("GET", list, std::nullopt, token);
    ASSERT_EQ(a.status, 200) << a.raw.substr(0, 300);
    EXPECT_LT(a.raw.size(), 100'000u) << list;  // twelve products, none of the 300 kB
    EXPECT_EQ(a.raw.find("AAAAAAAA"), std::string::npos) << list;
    json sugar = rowOf(list, kSugar), rice = rowOf(list, 3), coffee = rowOf(list, 1);
    EXPECT_FALSE(sugar.contains("imagem_path")) << list;
    EXPECT_TRUE(sugar["imagem_foto"].is_string() && !sugar["imagem_foto"].get<std::string>().empty()) << list;
    EXPECT_EQ(rice["imagem_path"], kOldPath) << list;  // an older value is no photo: it stays in the row
    EXPECT_FALSE(rice.contains("imagem_foto")) << list;
    EXPECT_EQ(coffee["imagem_path"], "") << list;
    EXPECT_FALSE(coffee.contains("imagem_foto")) << list;
  }
  EXPECT_EQ(storedInRow(kSugar), "");  // the row itself holds no photo either

  Answer got = fotoOf(kSugar);
  ASSERT_EQ(got.status, 200) << got.raw.substr(0, 300);
  EXPECT_EQ(got.body["imagem_path"], photo('A'));
  EXPECT_EQ(got.body["imagem_foto"], marker(kSugar));
  EXPECT_EQ(fotoOf(3).body["imagem_path"], kOldPath);
  EXPECT_EQ(fotoOf(1).body["imagem_path"], "");
  // An inactive product's photo is still the record's.
  ASSERT_EQ(cloud.call("POST", "/produtos/2/status", json{{"ativo", false}}, token).status, 200);
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], photo('A'));

  // A new product made with a photo is listed the same way.
  json body = record(1, photo('B'));
  for (const char* code : {"codigo", "codigo_barras", "gtin_ean"}) body[code] = "";
  body["estoque_inicial"] = 0;
  Answer made = cloud.call("POST", "/produtos-v28", body, token);
  ASSERT_EQ(made.status, 201) << made.raw;
  std::int64_t id = made.body["id"];
  EXPECT_FALSE(marker(id).empty());
  EXPECT_NE(marker(id), fotoOf(kSugar).body["imagem_foto"]);
  EXPECT_EQ(fotoOf(id).body["imagem_path"], photo('B'));
}

TEST_F(PhotosTest, TheVersionChangesWithThePhotoAndOnlyThen) {
  ASSERT_EQ(save(kSugar, photo('A')), 200);
  std::string first = marker(kSugar);
  ASSERT_FALSE(first.empty());

  // Saving the record with the photo it was given back keeps the version.
  ASSERT_EQ(save(kSugar, fotoOf(kSugar).body["imagem_path"]), 200);
  EXPECT_EQ(marker(kSugar), first);

  ASSERT_EQ(save(kSugar, photo('C')), 200);
  std::string second = marker(kSugar);
  EXPECT_NE(second, first);
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], photo('C'));

  // Removed: no version, nothing stored; a new photo afterwards never reuses an old version.
  ASSERT_EQ(save(kSugar, ""), 200);
  EXPECT_EQ(marker(kSugar), "");
  EXPECT_EQ(rowOf("/produtos?unidade_id=1", kSugar)["imagem_path"], "");
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], "");
  ASSERT_EQ(save(kSugar, photo('A')), 200);
  std::string third = marker(kSugar);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);

  // An older kind of value (a path) is no photo: written in place of the photo, it stays in the
  // row and the photo goes; the form may send it back unchanged, never make up a new one.
  companySql(cloud, tenant, "UPDATE produtos SET imagem_path = ? WHERE id = ?", {std::string(kOldPath), std::int64_t{kSugar}});
  EXPECT_EQ(marker(kSugar), "");
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], kOldPath);
  EXPECT_EQ(save(kSugar, kOldPath), 200);
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], kOldPath);
  Answer other = cloud.call("PUT", "/produtos-v28/2", record(kSugar, "/uploads/outra.jpg"), token);
  EXPECT_EQ(other.status, 422);
  EXPECT_EQ(other.detail(), "A foto do produto deve ser uma imagem (data:image/…).");
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], kOldPath);
  // A copy of the product carries its value too.
  json copy = record(kSugar, kOldPath);
  for (const char* code : {"codigo", "codigo_barras", "gtin_ean"}) copy[code] = "";
  Answer copied = cloud.call("POST", "/produtos-v28", copy, token);
  ASSERT_EQ(copied.status, 201) << copied.raw;
  EXPECT_EQ(fotoOf(copied.body["id"]).body["imagem_path"], kOldPath);

  // A write straight to the database (a data fix) is kept the same way.
  companySql(cloud, tenant, "UPDATE produtos SET imagem_path = ? WHERE id = ?", {photo('D'), std::int64_t{kSugar}});
  EXPECT_EQ(storedInRow(kSugar), "");
  EXPECT_FALSE(marker(kSugar).empty());
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], photo('D'));
  companySql(cloud, tenant, "UPDATE produtos SET ativo = 1, imagem_path = '' WHERE id = ?", {std::int64_t{kSugar}});
  EXPECT_EQ(marker(kSugar), "");
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], "");

  // A refused save changes nothing.
  ASSERT_EQ(save(kSugar, photo('E')), 200);
  std::string kept = marker(kSugar);
  json bad = record(kSugar, photo('F'));
  bad["preco"] = -1;
  EXPECT_EQ(cloud.call("PUT", "/produtos-v28/2", bad, token).status, 422);
  EXPECT_EQ(marker(kSugar), kept);
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], photo('E'));
}

TEST_F(PhotosTest, ThePhotoIsReadLikeTheListsUnitAndCompanyChecked) {
  ASSERT_EQ(save(kSugar, photo('A')), 200);
  Provisioned other = provisionCompany(
      cloud, "adm-fotos",
      json::array({userRequest("caixa-filial", json::array({"pdv_vender"}),
                               {{"unidade_id", 2}, {"acesso_todas_unidades", false}})}));
  std::string branch = cloud.login("caixa-filial", "senha-caixa-filial");

  EXPECT_EQ(fotoOf(kSugar, "").status, 200);  // the demo administrator, as a reference
  Answer anonymous = cloud.call("GET", "/produtos/2/foto?unidade_id=1");
  EXPECT_EQ(anonymous.status, 401);
  // Another company's session reads its own products: the same number is another record.
  Answer foreign = fotoOf(kSugar, other.admin);
  ASSERT_EQ(foreign.status, 200) << foreign.raw;
  EXPECT_EQ(foreign.body["imagem_path"], "");
  EXPECT_EQ(fotoOf(999, other.admin).status, 404);
  EXPECT_EQ(fotoOf(999).status, 404);
  // A user of unit 2 reads in unit 2 only, as with the lists.
  EXPECT_EQ(fotoOf(kSugar, branch, "1").status, 403);
  EXPECT_EQ(cloud.call("GET", "/produtos?unidade_id=1", std::nullopt, branch).status, 403);
  EXPECT_EQ(fotoOf(kSugar, branch, "2").status, 200);
  EXPECT_EQ(cloud.call("GET", "/produtos/2/foto", std::nullopt, token).status, 422);  // no unit
  EXPECT_EQ(fotoOf(kSugar, "", "9").status, 404);
}

// A company whose photos were kept in the product rows before: they move out when the service
// opens it, and its lists are light at once.
TEST_F(PhotosTest, PhotosAlreadyInProductRowsMoveOutWhenTheCompanyOpens) {
  for (const char* step : {"DROP TRIGGER produtos_foto_criar", "DROP TRIGGER produtos_foto_guardar",
                           "DROP TRIGGER produtos_foto_largar", "DROP TABLE produto_fotos",
                           "ALTER TABLE produtos DROP COLUMN imagem_foto",
                           "DELETE FROM migracoes WHERE modulo = 'fotos'"})
    companySql(cloud, tenant, step);
  companySql(cloud, tenant, "UPDATE produtos SET imagem_path = ? WHERE id = ?", {photo('A'), std::int64_t{kSugar}});
  companySql(cloud, tenant, "UPDATE produtos SET imagem_path = ? WHERE id = 3", {std::string(kOldPath)});
  cloud.restart();
  token = cloud.login("admin", kDemoPassword);

  EXPECT_EQ(storedInRow(kSugar), "");
  EXPECT_FALSE(marker(kSugar).empty());
  EXPECT_EQ(fotoOf(kSugar).body["imagem_path"], photo('A'));
  EXPECT_EQ(rowOf("/produtos?unidade_id=1", 3)["imagem_path"], kOldPath);
  EXPECT_EQ(marker(3), "");
}

}  // namespace
}  // namespace lumora::cloud::test
