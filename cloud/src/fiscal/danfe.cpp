/*
 * Draws a DANFE PDF with cairo from an NF-e XML. ler pulls the printed fields into DadosDanfe,
 * formatting documents and amounts on the way. danfePdf then lays out pages through the Page
 * helpers and streams the PDF bytes into a string via appendTo. Every page repeats the issuer, key
 * barcode and header fields, while recipient and totals appear on page one only. Items fill 22
 * rows on the first page and 48 on each later one; code128Png draws the same bars as a PNG.
 */
#include "fiscal/danfe.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <vector>

#include "fiscal/assinatura.hpp"
#include "fiscal/certificado.hpp"
#include "fiscal/code128.hpp"
#include "fiscal/nfe.hpp"

namespace lumora::fiscal {
namespace {

// One product row, with every column already formatted as the text it is printed with.
struct ItemDanfe {
  std::string codigo, descricao, ncm, csosn, cfop, unidade, quantidade, unitario, total;
};

// Everything the layout reads, already as display text, so drawing needs no XML access.
struct DadosDanfe {
  std::string chave, numero, serie, emissao, natureza, ambiente, protocolo, recebimento;
  std::string emitNome, emitFantasia, emitCnpj, emitIe, emitEndereco, emitCidade, emitCep, emitFone;
  std::string destNome, destDoc, destEmail;
  std::string vProd, vDesc, vNF, infCpl;
  std::vector<ItemDanfe> itens;
};

// Masks by length alone: 14 digits as a CNPJ ("12345678000195" → "12.345.678/0001-95"), 11 as a
// CPF ("12345678909" → "123.456.789-09"), anything else unchanged.
std::string formatarDocumento(const std::string& d) {
  if (d.size() == 14)
    return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" + d.substr(12);
  if (d.size() == 11) return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
  return d;
}

// "1234.50" → "1.234,50"
std::string reais(const std::string& v) {
  // Dots are counted from the right. In "1234", i=1 leaves three digits from there to the end, so
  // a dot goes before '2'. With no '.', the cents become "00".
  std::size_t dot = v.find('.');
  std::string whole = v.substr(0, dot), frac = dot == std::string::npos ? "00" : v.substr(dot + 1);
  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i && (whole.size() - i) % 3 == 0) out += '.';
    out += whole[i];
  }
  return out + "," + frac;
}

// Fills DadosDanfe from <NFe> or <nfeProc>. It fails only when the XML cannot be parsed or has no
// infNFe; other missing pieces are left to what textoFilho returns.
std::optional<DadosDanfe> ler(std::string_view xml, std::string& erro) {
  XmlDoc doc = lerXml(xml);
  if (!doc) {
    erro = "XML da NF-e ilegível.";
    return std::nullopt;
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* inf = acharElemento(root, "infNFe");
  if (!inf) {
    erro = "XML sem infNFe.";
    return std::nullopt;
  }
  DadosDanfe d;
  xmlChar* id = xmlGetProp(inf, BAD_CAST "Id");
  // Id is "NFe" followed by the key, as xmlNFe writes it, so the first three characters are
  // dropped. A missing Id gives an empty key.
  d.chave = id ? std::string(reinterpret_cast<char*>(id)).substr(3) : "";
  xmlFree(id);
  xmlNode* ide = acharElemento(inf, "ide");
  d.numero = textoFilho(ide, "nNF");
  d.serie = textoFilho(ide, "serie");
  d.emissao = textoFilho(ide, "dhEmi");
  d.natureza = textoFilho(ide, "natOp");
  d.ambiente = textoFilho(ide, "tpAmb");
  xmlNode* emit = acharElemento(inf, "emit");
  d.emitNome = textoFilho(emit, "xNome");
  d.emitFantasia = textoFilho(emit, "xFant");
  d.emitCnpj = formatarDocumento(textoFilho(emit, "CNPJ"));
  d.emitIe = textoFilho(emit, "IE");
  xmlNode* ender = acharElemento(emit, "enderEmit");
  // Joins street, number, optional complement and district as "Rua X, 10 Sala 2 - Centro".
  d.emitEndereco = textoFilho(ender, "xLgr") + ", " + textoFilho(ender, "nro");
  if (!textoFilho(ender, "xCpl").empty()) d.emitEndereco += " " + textoFilho(ender, "xCpl");
  d.emitEndereco += " - " + textoFilho(ender, "xBairro");
  d.emitCidade = textoFilho(ender, "xMun") + " - " + textoFilho(ender, "UF");
  d.emitCep = textoFilho(ender, "CEP");
  d.emitFone = textoFilho(ender, "fone");
  xmlNode* dest = acharElemento(inf, "dest");
  d.destNome = textoFilho(dest, "xNome");
  // Only one of CNPJ or CPF is expected, so the concatenation yields whichever is present, and its
  // length picks the mask.
  d.destDoc = formatarDocumento(textoFilho(dest, "CNPJ") + textoFilho(dest, "CPF"));
  d.destEmail = textoFilho(dest, "email");
  // Items are the direct element children of infNFe named det, taken in document order.
  for (xmlNode* c = inf->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || reinterpret_cast<const char*>(c->name) != std::string_view("det")) continue;
    xmlNode* prod = acharElemento(c, "prod");
    // CSOSN sits under imposto rather than prod, so it is searched from the det element. The money
    // columns go through reais.
    ItemDanfe item{textoFilho(prod, "cProd"), textoFilho(prod, "xProd"), textoFilho(prod, "NCM"),
                   conteudo(acharElemento(c, "CSOSN")), textoFilho(prod, "CFOP"), textoFilho(prod, "uCom"),
                   textoFilho(prod, "qCom"), reais(textoFilho(prod, "vUnCom")), reais(textoFilho(prod, "vProd"))};
    d.itens.push_back(std::move(item));
  }
  xmlNode* tot = acharElemento(inf, "ICMSTot");
  d.vProd = reais(textoFilho(tot, "vProd"));
  d.vDesc = reais(textoFilho(tot, "vDesc"));
  d.vNF = reais(textoFilho(tot, "vNF"));
  d.infCpl = conteudo(acharElemento(inf, "infCpl"));
  // infProt sits outside infNFe, in the nfeProc wrapper, so the search starts at the root.
  xmlNode* prot = acharElemento(root, "infProt");
  d.protocolo = textoFilho(prot, "nProt");
  d.recebimento = textoFilho(prot, "dhRecbto");
  return d;
}

// dhEmi → "17/12/2026 10:00:00"
std::string dataHora(const std::string& iso) {
  // Strings shorter than a full timestamp are printed as they are. Otherwise the output is
  // dataBR's date plus the HH:MM:SS at positions 11–18.
  if (iso.size() < 19) return iso;
  return dataBR(iso) + " " + iso.substr(11, 8);
}

// cairo write callback: closure is the std::string being filled, every chunk is appended and
// success is always reported.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Thin helpers over one cairo context. They change font and path state on cr, so each call affects
// the calls after it.
struct Page {
  cairo_t* cr;
  void font(double size, bool bold = false) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
  }
  // Text cut to fit width (whole characters, never half a UTF-8 sequence).
  void text(double x, double y, std::string s, double width = 0) {
    // With a width, the text is measured and shortened from the end until its advance fits or it
    // is empty. A width of 0 draws it whole.
    if (width > 0) {
      cairo_text_extents_t ext;
      cairo_text_extents(cr, s.c_str(), &ext);
      while (!s.empty() && ext.x_advance > width) {
        // Pops a byte, then any continuation bytes (10xxxxxx), then the lead byte (11xxxxxx) they
        // belonged to. For example, a trailing "é" (C3 A9) loses A9 and then C3.
        do s.pop_back(); while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xc0) == 0x80);
        if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xc0) s.pop_back();
        cairo_text_extents(cr, s.c_str(), &ext);
      }
    }
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
  }
  // Words laid on up to two lines of width; what does not fit is cut.
  void twoLines(double x, double y, const std::string& s, double width, double step) {
    std::string first, word;
    std::size_t at = 0;
    // Greedy fill of the first line: words are added while the joined text fits. The first word is
    // always taken, even when too wide, and text then cuts it.
    while (at < s.size()) {
      std::size_t space = s.find(' ', at);
      std::size_t end = space == std::string::npos ? s.size() : space;
      std::string candidate = first.empty() ? s.substr(at, end - at) : first + " " + s.substr(at, end - at);
      cairo_text_extents_t ext;
      cairo_text_extents(cr, candidate.c_str(), &ext);
      if (ext.x_advance > width && !first.empty()) break;
      first = candidate;
      // at moves past the space, so the rest starts at the next word.
      at = end == s.size() ? end : end + 1;
    }
    text(x, y, first, width);
    // Everything left over goes on the second line, cut to the same width.
    if (at < s.size()) text(x, y + step, s.substr(at), width);
  }
  void rightText(double right, double y, const std::string& s) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr, s.c_str(), &ext);
    // Measured first so the text ends exactly at right. No width limit applies here.
    text(right - ext.x_advance, y, s);
  }
  void box(double x, double y, double w, double h) {
    cairo_set_line_width(cr, 0.6);
    cairo_rectangle(cr, x, y, w, h);
    cairo_stroke(cr);
  }
  // A labelled field: small caption at the top of the box, the value under it.
  void field(double x, double y, double w, double h, const std::string& label, const std::string& value,
             double size = 8.5) {
    box(x, y, w, h);
    font(5.5);
    // The caption is drawn at 5.5 pt near the top and the value at size near the bottom. Both are
    // cut to the box width minus 2 pt of padding on each side.
    text(x + 2, y + 7, label, w - 4);
    font(size);
    text(x + 2, y + h - 4, value, w - 4);
  }
  void barcode(double x, double y, double width, double height, std::string_view value) {
    std::vector<int> bars = barrasCode128(value);
    int modules = 0;
    for (int b : bars) modules += b;
    // The barcode is stretched to width: one module is width divided by the total module count.
    double unit = width / modules, at = x;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      // Even positions are bars and are added to the path, while odd positions are spaces and only
      // advance at. A single fill paints all the bars.
      if (i % 2 == 0) cairo_rectangle(cr, at, y, bars[i] * unit, height);
      at += bars[i] * unit;
    }
    cairo_fill(cr);
  }
};

}  // namespace

// A space goes before every fourth character, so 44 digits become 11 groups of four.
std::string chaveFormatada(std::string_view chave) {
  std::string out;
  for (std::size_t i = 0; i < chave.size(); ++i) {
    if (i && i % 4 == 0) out += ' ';
    out += chave[i];
  }
  return out;
}

std::optional<std::string> danfePdf(std::string_view xml, std::string& erro) {
  std::optional<DadosDanfe> dados = ler(xml, erro);
  if (!dados) return std::nullopt;
  const DadosDanfe& d = *dados;
  std::string pdf;
  // A4 size in points with a 20 pt margin. CW is the usable width, 555.28.
  constexpr double W = 595.28, H = 841.89, M = 20, CW = W - 2 * M;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendTo, &pdf, W, H);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, ("DANFE " + d.chave).c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Lumora");
  cairo_t* cr = cairo_create(surface);
  Page p{cr};
  // Any tpAmb other than "1", including an empty one, gets the test-environment watermark.
  bool homologacao = d.ambiente != "1";

  std::size_t next = 0;
  int pagina = 0;
  const int porPagina1 = 22, porPaginaN = 48;
  // Example: 71 items leave 71 − 22 = 49, and (49 + 47) / 48 = 2 more pages, so 3 in all. 22 or
  // fewer items give one page.
  int paginas = 1 + (d.itens.size() > porPagina1
                         ? static_cast<int>((d.itens.size() - porPagina1 + porPaginaN - 1) / porPaginaN)
                         : 0);
  // A do-while, so a note with no items still produces one page.
  do {
    ++pagina;
    cairo_set_source_rgb(cr, 0, 0, 0);
    double y = M;
    // Issuer, DANFE block and the key with its bars.
    p.box(M, y, 230, 90);
    p.font(8, true);
    p.twoLines(M + 4, y + 14, d.emitNome, 222, 10);
    p.font(7.5);
    if (!d.emitFantasia.empty()) p.text(M + 4, y + 38, d.emitFantasia, 222);
    p.text(M + 4, y + 50, d.emitEndereco, 222);
    p.text(M + 4, y + 62, d.emitCidade + (d.emitCep.empty() ? "" : " - CEP " + d.emitCep), 222);
    if (!d.emitFone.empty()) p.text(M + 4, y + 74, "Fone: " + d.emitFone, 222);
    p.box(M + 230, y, 95, 90);
    p.font(12, true);
    p.text(M + 255, y + 16, "DANFE");
    p.font(6);
    p.text(M + 234, y + 26, "Documento Auxiliar da");
    p.text(M + 234, y + 34, "Nota Fiscal Eletrônica");
    p.text(M + 234, y + 46, "0 - ENTRADA   1 - SAÍDA");
    p.font(9, true);
    p.text(M + 300, y + 47, "1");
    p.font(8, true);
    p.text(M + 234, y + 62, "Nº " + d.numero);
    p.text(M + 234, y + 73, "SÉRIE " + d.serie);
    p.font(7);
    p.text(M + 234, y + 84, "FOLHA " + std::to_string(pagina) + "/" + std::to_string(paginas));
    double kx = M + 325, kw = CW - 325;
    p.box(kx, y, kw, 90);
    // A 44-digit key is an even run of digits, so simbolosCode128 encodes it in subset C.
    p.barcode(kx + 8, y + 6, kw - 16, 36, d.chave);
    p.font(5.5);
    p.text(kx + 3, y + 52, "CHAVE DE ACESSO");
    p.font(6.5, true);
    p.text(kx + 3, y + 62, chaveFormatada(d.chave), kw - 6);
    p.font(6);
    p.text(kx + 3, y + 74, "Consulta de autenticidade no portal nacional da NF-e", kw - 6);
    p.text(kx + 3, y + 82, "ou no site da Sefaz Autorizadora", kw - 6);
    y += 90;
    p.field(M, y, 325, 22, "NATUREZA DA OPERAÇÃO", d.natureza);
    p.field(M + 325, y, CW - 325, 22, "PROTOCOLO DE AUTORIZAÇÃO DE USO",
            d.protocolo.empty() ? std::string("-") : d.protocolo + " - " + dataHora(d.recebimento));
    y += 22;
    p.field(M, y, 185, 22, "INSCRIÇÃO ESTADUAL", d.emitIe);
    p.field(M + 185, y, 185, 22, "CNPJ", d.emitCnpj);
    p.field(M + 370, y, CW - 370, 22, "DATA DE EMISSÃO", dataHora(d.emissao));
    y += 30;
    // Recipient and tax totals are printed on the first sheet only; later sheets go straight to
    // the item table.
    if (pagina == 1) {
      p.font(7, true);
      p.text(M, y, "DESTINATÁRIO / REMETENTE");
      y += 3;
      p.field(M, y, 330, 22, "NOME / RAZÃO SOCIAL", d.destNome.empty() ? std::string("-") : d.destNome);
      p.field(M + 330, y, 110, 22, "CNPJ / CPF", d.destDoc.empty() ? std::string("-") : d.destDoc);
      p.field(M + 440, y, CW - 440, 22, "E-MAIL", d.destEmail.empty() ? std::string("-") : d.destEmail);
      y += 30;
      p.font(7, true);
      p.text(M, y, "CÁLCULO DO IMPOSTO");
      y += 3;
      double tw = CW / 3;
      p.field(M, y, tw, 22, "VALOR TOTAL DOS PRODUTOS", d.vProd);
      p.field(M + tw, y, tw, 22, "DESCONTO", d.vDesc);
      p.field(M + 2 * tw, y, CW - 2 * tw, 22, "VALOR TOTAL DA NOTA", d.vNF, 9.5);
      y += 30;
    }
    p.font(7, true);
    p.text(M, y, "DADOS DOS PRODUTOS / SERVIÇOS");
    y += 3;
    // Columns: code, description, NCM, CSOSN, CFOP, unit, quantity, unit price, total.
    const double cols[] = {0, 55, 255, 300, 330, 358, 383, 428, 480, CW};
    const char* heads[] = {"CÓDIGO", "DESCRIÇÃO", "NCM/SH", "CSOSN", "CFOP", "UN", "QUANT.", "V. UNIT.", "V. TOTAL"};
    p.box(M, y, CW, 12);
    p.font(5.5, true);
    for (int c = 0; c < 9; ++c) p.text(M + cols[c] + 2, y + 8.5, heads[c], cols[c + 1] - cols[c] - 4);
    y += 12;
    // The first sheet holds 22 rows and each later one 48, the same counts used to compute
    // paginas.
    std::size_t limit = next + (pagina == 1 ? porPagina1 : porPaginaN);
    p.font(6.5);
    for (; next < d.itens.size() && next < limit; ++next) {
      const ItemDanfe& it = d.itens[next];
      const std::string* values[] = {&it.codigo, &it.descricao, &it.ncm, &it.csosn, &it.cfop,
                                     &it.unidade, &it.quantidade, &it.unitario, &it.total};
      for (int c = 0; c < 9; ++c) {
        // Quantity and the two money columns (c 6–8) are right-aligned 2 pt inside their right
        // edge and are not cut. The other columns are cut to their width.
        if (c >= 6) p.rightText(M + cols[c + 1] - 2, y + 9, *values[c]);
        else p.text(M + cols[c] + 2, y + 9, *values[c], cols[c + 1] - cols[c] - 4);
      }
      cairo_set_line_width(cr, 0.3);
      cairo_move_to(cr, M, y + 13);
      cairo_line_to(cr, M + CW, y + 13);
      cairo_stroke(cr);
      y += 13;
    }
    // Complementary information follows the last item, so it appears once, on the sheet where the
    // items run out.
    if (next >= d.itens.size() && !d.infCpl.empty()) {
      y += 10;
      p.font(7, true);
      p.text(M, y, "INFORMAÇÕES COMPLEMENTARES");
      p.font(6.5);
      p.text(M, y + 10, d.infCpl, CW);
    }
    if (homologacao) {
      // Printed across every page of a test note so it can never pass for a real one.
      cairo_save(cr);
      cairo_set_source_rgba(cr, 0.75, 0.1, 0.1, 0.35);
      p.font(30, true);
      cairo_translate(cr, W / 2, H / 2 + 80);
      cairo_rotate(cr, -0.6);
      p.text(-200, 0, "SEM VALOR FISCAL");
      p.font(14, true);
      p.text(-170, 26, "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO");
      cairo_restore(cr);
    }
    // Ends this page; the loop goes on while items remain.
    cairo_show_page(cr);
  } while (next < d.itens.size());

  cairo_destroy(cr);
  // Finishing flushes the remaining output through appendTo into pdf. Status is therefore read
  // after it, and pdf is complete only from then on.
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    erro = "Não foi possível gerar o DANFE.";
    return std::nullopt;
  }
  return pdf;
}

std::string code128Png(std::string_view text, int module, int height) {
  std::vector<int> bars = barrasCode128(text);
  // Starts at 20 for two ten-module quiet zones. The image width is the total modules times the
  // module size in pixels.
  int modules = 20;  // quiet zones of ten modules on each side
  for (int b : bars) modules += b;
  // Leaves 10 white pixels above and below the bars.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, modules * module, height + 20);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // Bars begin after the left quiet zone; with module 2 that is x = 20.
  int at = 10 * module;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (i % 2 == 0) cairo_rectangle(cr, at, 10, bars[i] * module, height);
    at += bars[i] * module;
  }
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string png;
  // The PNG bytes reach png through appendTo before the surface is freed.
  cairo_surface_write_to_png_stream(surface, appendTo, &png);
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace lumora::fiscal
