/*
 * Builds the unsigned NF-e XML for a Nota as one string, along with the formatters it uses. Writer
 * appends tags in call order. Text fields pass through textoNFe, which cleans and caps them, and
 * then escaparXml. endereco, contribuicao and icms write the repeated groups. xmlNFe emits ide,
 * emit, optional dest, one det per item, totals from totaisDe, transport, payments and optional
 * infAdic, in that order.
 */
#include "fiscal/nfe.hpp"

#include <cstdio>
#include <ctime>

#include "fiscal/chave.hpp"

namespace lumora::fiscal {
namespace {

// Appends to out in call order, so callers must open and close tags in the nesting the XML needs.
// raw writes value without escaping.
struct Writer {
  std::string out;
  void open(std::string_view name) { out += '<'; out += name; out += '>'; }
  void close(std::string_view name) { out += "</"; out += name; out += '>'; }
  void raw(std::string_view name, std::string_view value) {
    open(name);
    out += value;
    close(name);
  }
  // Always writes the element, even when the cleaned text is empty; optionalText drops it instead.
  void text(std::string_view name, std::string_view value, std::size_t limit) {
    raw(name, escaparXml(textoNFe(value, limit)));
  }
  void optionalText(std::string_view name, std::string_view value, std::size_t limit) {
    std::string t = textoNFe(value, limit);
    if (!t.empty()) raw(name, escaparXml(t));
  }
};

void endereco(Writer& w, std::string_view tag, const Endereco& e) {
  w.open(tag);
  w.text("xLgr", e.logradouro, 60);
  w.text("nro", e.numero, 60);
  w.optionalText("xCpl", e.complemento, 60);
  w.text("xBairro", e.bairro, 60);
  w.raw("cMun", e.codigoMunicipio);
  w.text("xMun", e.municipio, 60);
  w.raw("UF", e.uf);
  std::string cep = digitos(e.cep);
  // CEP is written only when it has digits, and a phone only when it has 6 to 14 digits.
  if (!cep.empty()) w.raw("CEP", cep);
  w.raw("cPais", "1058");
  w.raw("xPais", "Brasil");
  std::string fone = digitos(e.telefone);
  if (fone.size() >= 6 && fone.size() <= 14) w.raw("fone", fone);
  w.close(tag);
}

// CSTs 04 to 09 take the not-taxed group; every other CST goes to the Outr group.
bool pisNaoTributado(std::string_view cst) {
  return cst == "04" || cst == "05" || cst == "06" || cst == "07" || cst == "08" || cst == "09";
}

// PIS and COFINS have the same shape: a not-taxed group by its CST, or "others" at zero, which
// is what a Simples Nacional company declares per item.
void contribuicao(Writer& w, std::string_view name, std::string_view cst) {
  // Group names come from name: "PIS" gives PISNT or PISOutr, and "COFINS" gives COFINSNT or
  // COFINSOutr.
  std::string group(name);
  w.open(group);
  if (pisNaoTributado(cst)) {
    w.open(group + "NT");
    w.raw("CST", cst);
    w.close(group + "NT");
  } else {
    w.open(group + "Outr");
    w.raw("CST", cst);
    w.raw("vBC", "0.00");
    w.raw(name == "PIS" ? "pPIS" : "pCOFINS", "0.0000");
    w.raw(name == "PIS" ? "vPIS" : "vCOFINS", "0.00");
    w.close(group + "Outr");
  }
  w.close(group);
}

void icms(Writer& w, const Item& item) {
  // CSOSN 500 and 900 get their own groups. Any other value, empty included, goes under ICMSSN102,
  // and only orig and CSOSN are written.
  std::string group = item.csosn == "500" ? "ICMSSN500" : item.csosn == "900" ? "ICMSSN900" : "ICMSSN102";
  w.open("ICMS");
  w.open(group);
  w.raw("orig", item.origem);
  w.raw("CSOSN", item.csosn);
  w.close(group);
  w.close("ICMS");
}

}  // namespace

std::string decimal2(std::int64_t cents) {
  char buffer[32];
  // Sign and magnitude are split because % on a negative number keeps the sign: -1234 → "-12.34",
  // 5 → "0.05".
  std::snprintf(buffer, sizeof buffer, "%s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>((cents < 0 ? -cents : cents) / 100),
                static_cast<long long>((cents < 0 ? -cents : cents) % 100));
  return buffer;
}

std::string quantidade4(std::int64_t thousandths) {
  char buffer[32];
  // Three decimals from thousandths plus a fixed trailing 0 make four: 1500 → "1.5000", 2 →
  // "0.0020".
  std::snprintf(buffer, sizeof buffer, "%lld.%03lld0", static_cast<long long>(thousandths / 1000),
                static_cast<long long>(thousandths % 1000));
  return buffer;
}

// limit counts characters, not bytes.
std::string textoNFe(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t chars = 0;
  bool space = false;
  for (std::size_t i = 0; i < text.size() && chars < limit;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte picks the UTF-8 length. A bad lead byte, or a sequence cut off at the end, is
    // taken as one byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = 1;
    std::uint32_t cp = c;
    if (len == 2) cp = ((c & 0x1f) << 6) | (text[i + 1] & 0x3f);
    // Three- and four-byte sequences are not decoded; they are later written as '?'.
    if (len > 2) cp = 0x10000;  // beyond Latin-1 either way
    i += len;
    // Spaces, controls and 0x7f–0x9f collapse into one pending space. None is pending at the
    // start, so leading ones vanish, and one still pending at the end is never written. For
    // example, "  Café\n\tLtda " becomes "Café Ltda".
    if (cp <= 0x20 || (cp >= 0x7f && cp < 0xa0)) {
      space = !out.empty();
      continue;
    }
    if (space) {
      // A space that would take the last allowed character ends the text, so the result never ends
      // in a space.
      if (chars + 1 >= limit) break;
      out += ' ';
      ++chars;
      space = false;
    }
    if (cp > 0xff) {
      out += '?';
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    ++chars;
  }
  return out;
}

std::string escaparXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string dataHoraBrasilia(std::int64_t epoch) {
  // Brasília time as a fixed UTC−3: the instant is shifted back three hours and formatted as UTC,
  // so 13:00 UTC is written as 10:00:00-03:00.
  std::time_t local = static_cast<std::time_t>(epoch - 3 * 3600);
  struct tm tm {};
  gmtime_r(&local, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
  return buffer;
}

Totais totaisDe(const Nota& nota) {
  Totais t;
  for (const Item& item : nota.itens) {
    t.produtos += item.totalCentavos;
    t.descontos += item.descontoCentavos;
  }
  // The note total is products minus discounts, each summed as given per item.
  t.nota = t.produtos - t.descontos;
  return t;
}

std::string xmlNFe(const Nota& nota) {
  Writer w;
  w.out.reserve(4096 + 1024 * nota.itens.size());
  w.out += "<NFe xmlns=\"";
  w.out += kNamespaceNFe;
  // Id is "NFe" plus the key; the DANFE reader drops these three characters.
  w.out += "\"><infNFe versao=\"4.00\" Id=\"NFe" + nota.chave + "\">";

  char cNF[16], cDV[4];
  // cNF is zero-padded to 8 digits. cDV is the key's last character, or '0' when there is no key.
  std::snprintf(cNF, sizeof cNF, "%08lld", static_cast<long long>(nota.cNF));
  std::snprintf(cDV, sizeof cDV, "%c", nota.chave.empty() ? '0' : nota.chave.back());
  w.open("ide");
  w.raw("cUF", std::to_string(nota.cUF));
  w.raw("cNF", cNF);
  w.text("natOp", nota.naturezaOperacao, 60);
  w.raw("mod", "55");
  w.raw("serie", std::to_string(nota.serie));
  w.raw("nNF", std::to_string(nota.numero));
  w.raw("dhEmi", nota.emissao);
  w.raw("tpNF", "1");
  w.raw("idDest", nota.interestadual ? "2" : "1");
  w.raw("cMunFG", nota.emitente.endereco.codigoMunicipio);
  w.raw("tpImp", "1");
  w.raw("tpEmis", "1");
  w.raw("cDV", cDV);
  w.raw("tpAmb", std::to_string(nota.ambiente));
  w.raw("finNFe", "1");
  w.raw("indFinal", "1");
  w.raw("indPres", "1");
  w.raw("indIntermed", "0");
  w.raw("procEmi", "0");
  w.raw("verProc", "Lumora 1.1");
  w.close("ide");

  const Emitente& e = nota.emitente;
  w.open("emit");
  w.raw("CNPJ", e.cnpj);
  w.text("xNome", e.razaoSocial, 60);
  w.optionalText("xFant", e.nomeFantasia, 60);
  endereco(w, "enderEmit", e.endereco);
  w.raw("IE", e.inscricaoEstadual);
  w.raw("CRT", std::to_string(e.crt));
  w.close("emit");

  const Destinatario& d = nota.destinatario;
  // dest is left out without a document. A 14-character document is written as a CNPJ, any other
  // length as a CPF.
  if (!d.documento.empty()) {
    w.open("dest");
    w.raw(d.documento.size() == 14 ? "CNPJ" : "CPF", d.documento);
    w.optionalText("xNome", d.nome, 60);
    w.raw("indIEDest", "9");
    w.optionalText("email", d.email, 60);
    w.close("dest");
  }

  int n = 0;
  for (const Item& item : nota.itens) {
    // nItem counts from 1.
    w.out += "<det nItem=\"" + std::to_string(++n) + "\">";
    w.open("prod");
    w.text("cProd", item.codigo, 60);
    // One value, the GTIN or "SEM GTIN" when it is empty, fills both cEAN and cEANTrib.
    std::string ean = item.ean.empty() ? std::string("SEM GTIN") : item.ean;
    w.raw("cEAN", ean);
    w.text("xProd", item.descricao, 120);
    w.raw("NCM", item.ncm);
    if (!item.cest.empty()) w.raw("CEST", item.cest);
    w.raw("CFOP", item.cfop);
    w.text("uCom", item.unidade.empty() ? std::string("UN") : item.unidade, 6);
    w.raw("qCom", quantidade4(item.quantidadeMil));
    w.raw("vUnCom", decimal2(item.unitarioCentavos));
    w.raw("vProd", decimal2(item.totalCentavos));
    w.raw("cEANTrib", ean);
    w.text("uTrib", item.unidade.empty() ? std::string("UN") : item.unidade, 6);
    w.raw("qTrib", quantidade4(item.quantidadeMil));
    w.raw("vUnTrib", decimal2(item.unitarioCentavos));
    // An item discount appears only when positive, while the total vDesc is always written.
    if (item.descontoCentavos > 0) w.raw("vDesc", decimal2(item.descontoCentavos));
    w.raw("indTot", "1");
    w.close("prod");
    w.open("imposto");
    icms(w, item);
    contribuicao(w, "PIS", item.cstPis);
    contribuicao(w, "COFINS", item.cstCofins);
    w.close("imposto");
    w.close("det");
  }

  Totais t = totaisDe(nota);
  w.open("total");
  w.open("ICMSTot");
  for (std::string_view zero : {"vBC", "vICMS", "vICMSDeson", "vFCP", "vBCST", "vST", "vFCPST", "vFCPSTRet"})
    w.raw(zero, "0.00");
  w.raw("vProd", decimal2(t.produtos));
  w.raw("vFrete", "0.00");
  w.raw("vSeg", "0.00");
  w.raw("vDesc", decimal2(t.descontos));
  for (std::string_view zero : {"vII", "vIPI", "vIPIDevol", "vPIS", "vCOFINS", "vOutro"})
    w.raw(zero, "0.00");
  w.raw("vNF", decimal2(t.nota));
  w.close("ICMSTot");
  w.close("total");

  w.open("transp");
  w.raw("modFrete", "9");
  w.close("transp");

  w.open("pag");
  // Copied so a default can be added without touching nota. With no payments, one detPag of meio
  // "01" covers the note total.
  std::vector<Pagamento> pagamentos = nota.pagamentos;
  if (pagamentos.empty()) pagamentos.push_back({"01", t.nota});
  for (const Pagamento& p : pagamentos) {
    w.open("detPag");
    w.raw("tPag", p.meio);
    // Meio "99" also carries a description, written as "Outros".
    if (p.meio == "99") w.raw("xPag", "Outros");
    w.raw("vPag", decimal2(p.valorCentavos));
    w.close("detPag");
  }
  w.close("pag");

  // infAdic is written only when the cleaned text is non-empty, so whitespace-only information
  // leaves no empty group.
  if (!textoNFe(nota.informacoesComplementares, 5000).empty()) {
    w.open("infAdic");
    w.text("infCpl", nota.informacoesComplementares, 5000);
    w.close("infAdic");
  }
  w.out += "</infNFe></NFe>";
  return w.out;
}

}  // namespace lumora::fiscal
