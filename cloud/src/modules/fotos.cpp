// Product photos. A photo is part of the product record (`imagem_path`, a data URL of up to a
// megabyte or so), but the product lists must not carry it: a unit with thousands of photos
// would send hundreds of megabytes every time the counter or the catalogue opens, and even
// reading a list row past a photo makes SQLite walk the photo's overflow pages. So the photo
// itself lives in `produto_fotos`, and the product row keeps a short marker, `imagem_foto`,
// that names the stored photo's version and changes whenever the photo does. The lists send
// the marker instead of the bytes; `GET /produtos/:id/foto` gives the value.
//
// Every writer keeps writing `produtos.imagem_path` as before (the catalogue's save, a data fix
// by hand, a test's set-up): the triggers below move a `data:image/` value into `produto_fotos`
// as the statement runs, so the row never holds a photo once the statement has ended. Any other
// value (empty, or an old path) stays in the row, and a photo no longer named is deleted.
#include "modules.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// GET /produtos/:id/foto?unidade_id=U: the record's whole `imagem_path` (the photo, an old path,
// or empty) and the marker it belongs to. Whoever may read the unit's product list may read it.
Reply foto(Call& call) {
  std::int64_t produto = pathId(call, "Produto não encontrado.");
  CompanyDatabase db(call);
  unitOfQuery(call, *db);
  bool found = false;
  json answer;
  exec(*db,
       "SELECT COALESCE(f.imagem_path, p.imagem_path), p.imagem_foto FROM produtos p "
       "LEFT JOIN produto_fotos f ON f.produto_id = p.id WHERE p.id = ?",
       {produto}, [&](const Row& r) {
         found = true;
         answer = {{"imagem_path", r.text(0)}, {"imagem_foto", r.text(1)}};
       });
  if (!found) throw Refusal(404, "Produto não encontrado.");
  return jsonReply(200, answer);
}

}  // namespace

Module fotosModule() {
  Module m;
  m.name = "fotos";
  m.tenantTables = {
      // `versao` never repeats (AUTOINCREMENT), so a replaced photo always gets a new marker.
      // The photos already in product rows move out first; the triggers keep it that way.
      // `imagem_foto` is the text of `versao`, or empty when the product has no stored photo.
      // The second trigger leaves alone the update the first one makes: that update is the only
      // one that finds a photo in the row (OLD) and writes it away.
      {1, R"sql(
        CREATE TABLE produto_fotos (
          versao INTEGER PRIMARY KEY AUTOINCREMENT,
          produto_id INTEGER NOT NULL UNIQUE REFERENCES produtos (id) ON DELETE CASCADE,
          imagem_path TEXT NOT NULL
        );
        ALTER TABLE produtos ADD COLUMN imagem_foto TEXT NOT NULL DEFAULT '';
        INSERT INTO produto_fotos (produto_id, imagem_path)
          SELECT id, imagem_path FROM produtos WHERE substr(imagem_path, 1, 11) = 'data:image/' ORDER BY id;
        UPDATE produtos SET imagem_path = '',
          imagem_foto = (SELECT CAST(f.versao AS TEXT) FROM produto_fotos f WHERE f.produto_id = produtos.id)
          WHERE id IN (SELECT produto_id FROM produto_fotos);
        CREATE TRIGGER produtos_foto_criar AFTER INSERT ON produtos
          WHEN substr(NEW.imagem_path, 1, 11) = 'data:image/'
        BEGIN
          INSERT INTO produto_fotos (produto_id, imagem_path) VALUES (NEW.id, NEW.imagem_path);
          UPDATE produtos SET imagem_path = '',
            imagem_foto = (SELECT CAST(versao AS TEXT) FROM produto_fotos WHERE produto_id = NEW.id)
            WHERE id = NEW.id;
        END;
        CREATE TRIGGER produtos_foto_guardar AFTER UPDATE OF imagem_path ON produtos
          WHEN substr(NEW.imagem_path, 1, 11) = 'data:image/'
        BEGIN
          DELETE FROM produto_fotos WHERE produto_id = NEW.id AND imagem_path <> NEW.imagem_path;
          INSERT INTO produto_fotos (produto_id, imagem_path) SELECT NEW.id, NEW.imagem_path
            WHERE NOT EXISTS (SELECT 1 FROM produto_fotos WHERE produto_id = NEW.id);
          UPDATE produtos SET imagem_path = '',
            imagem_foto = (SELECT CAST(versao AS TEXT) FROM produto_fotos WHERE produto_id = NEW.id)
            WHERE id = NEW.id;
        END;
        CREATE TRIGGER produtos_foto_largar AFTER UPDATE OF imagem_path ON produtos
          WHEN substr(NEW.imagem_path, 1, 11) <> 'data:image/'
           AND substr(OLD.imagem_path, 1, 11) <> 'data:image/' AND OLD.imagem_foto <> ''
        BEGIN
          DELETE FROM produto_fotos WHERE produto_id = NEW.id;
          UPDATE produtos SET imagem_foto = '' WHERE id = NEW.id;
        END;
      )sql"},
  };
  m.addRoutes = [](Routes& r) { addRoute(r, "GET", "/produtos/:id/foto", Access::Session, "", foto); };
  return m;
}

}  // namespace lumora::cloud
