/*
 * Builds and checks the enveloped signature of an NF-e with libxml2 and xmlsec, and validates
 * documents against XSD files; every entry point first runs the one-time library setup. Signing
 * works on text: the unsigned note is cut before its closing tag and a signature template is
 * appended. The result is then reparsed, the infNFe Id is registered as an XML ID, and xmlsec
 * fills in the digest and signature value. Verification runs the reverse on an already parsed
 * document and then demands a single reference naming that infNFe.
 */
#include "fiscal/assinatura.hpp"

#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xmlschemas.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <mutex>

#include "fiscal/nfe.hpp"

namespace lumora::fiscal {
namespace {

constexpr std::string_view kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

std::string_view name(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

bool inNamespace(const xmlNode* n, std::string_view ns) {
  return n->ns && n->ns->href && reinterpret_cast<const char*>(n->ns->href) == ns;
}

// The infNFe of an <NFe>, with its Id known to the document as an ID so a reference can name it.
xmlNode* infNFeWithId(xmlDoc* doc, xmlNode* nfe, std::string& id) {
  // Only the first infNFe child of nfe is looked at. Without an Id attribute there is nothing to
  // reference, and the result is null.
  for (xmlNode* c = nfe->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || name(c) != "infNFe") continue;
    xmlAttr* attr = xmlHasProp(c, BAD_CAST "Id");
    if (!attr) return nullptr;
    xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
    id = value ? reinterpret_cast<char*>(value) : "";
    // No DTD declares Id as an ID, so it is registered by hand, and xmlsec resolves "#Id" through
    // this table. Registration is skipped when the value is already known, as on a second call for
    // the same document.
    if (!xmlGetID(doc, value)) xmlAddID(nullptr, doc, value, attr);
    xmlFree(value);
    return c;
  }
  return nullptr;
}

struct DsigCtxFree {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};

}  // namespace

void iniciarXml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // The layout forbids line breaks between and inside the signature's values.
    xmlSecBase64SetDefaultLineSize(0);
    xmlSecInit();
    xmlSecCryptoAppInit(nullptr);
    xmlSecCryptoInit();
    // xmlsec reports through libxml2's error channel by default; nothing of it is ours to print.
    xmlSecErrorsDefaultCallbackEnableOutput(0);
  });
}

XmlDoc lerXml(std::string_view text) {
  iniciarXml();
  // NOERROR and NOWARNING keep libxml2 from printing parse problems. A failed parse yields an
  // empty XmlDoc, which callers test.
  return XmlDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "nfe.xml", "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

std::string textoDoNo(xmlNode* node) {
  xmlBuffer* buffer = xmlBufferCreate();
  // Level 0 and format 0 add no indentation or line breaks, so whitespace that a signed digest
  // depends on is not altered.
  xmlNodeDump(buffer, node->doc, node, 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                  static_cast<std::size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return out;
}

xmlNode* acharElemento(xmlNode* node, std::string_view wanted, bool nfeNamespace) {
  // Preorder search over node and its following siblings, each together with its descendants, so
  // the first match in document order wins.
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (name(n) == wanted && (!nfeNamespace || inNamespace(n, kNamespaceNFe))) return n;
    if (xmlNode* found = acharElemento(n->children, wanted, nfeNamespace)) return found;
  }
  return nullptr;
}

std::string conteudo(xmlNode* node) {
  if (!node) return {};
  // xmlNodeGetContent joins the text of all descendants, so for an element with children the
  // result is their text run together.
  xmlChar* value = xmlNodeGetContent(node);
  std::string out = value ? reinterpret_cast<char*>(value) : "";
  xmlFree(value);
  return out;
}

std::string textoFilho(xmlNode* parent, std::string_view wanted) {
  if (!parent) return {};
  for (xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && name(c) == wanted) return conteudo(c);
  return {};
}

std::optional<std::string> assinarNFe(std::string_view nfe, std::string_view keyPem,
                                      std::string_view certDerBase64, std::string& erro) {
  iniciarXml();
  // Both positions come from the raw text. The signature goes before the last closing NFe tag, and
  // the referenced Id is the value of the first Id=" attribute.
  std::size_t end = nfe.rfind("</NFe>");
  std::size_t idAt = nfe.find("Id=\"");
  if (end == std::string_view::npos || idAt == std::string_view::npos) {
    erro = "XML da NF-e sem infNFe.";
    return std::nullopt;
  }
  std::string_view id = nfe.substr(idAt + 4, nfe.find('"', idAt + 4) - idAt - 4);
  // The template is written without whitespace between elements: the layout refuses any.
  std::string text(nfe.substr(0, end));
  // DigestValue and SignatureValue start empty; xmlSecDSigCtxSign computes them and fills them in
  // place.
  text += "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
          "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
          "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
          "<Reference URI=\"#";
  text += id;
  text += "\"><Transforms>"
          "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
          "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
          "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
          "<DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue>"
          "<KeyInfo><X509Data><X509Certificate>";
  text += certDerBase64;
  text += "</X509Certificate></X509Data></KeyInfo></Signature></NFe>";

  XmlDoc doc = lerXml(text);
  if (!doc) {
    erro = "XML da NF-e malformado.";
    return std::nullopt;
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  std::string idFound;
  if (!infNFeWithId(doc.get(), root, idFound)) {
    erro = "XML da NF-e sem infNFe.";
    return std::nullopt;
  }
  // This is the Signature element appended above, which xmlsec signs in place within the parsed
  // tree.
  xmlNode* signature = xmlSecFindNode(root, xmlSecNodeSignature, xmlSecDSigNs);
  std::unique_ptr<xmlSecDSigCtx, DsigCtxFree> ctx(xmlSecDSigCtxCreate(nullptr));
  // Only the private key: the certificate is already in X509Data, written as the layout wants.
  ctx->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(keyPem.data()),
                                              static_cast<xmlSecSize>(keyPem.size()),
                                              xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
  if (!ctx->signKey) {
    erro = "Não foi possível ler a chave privada do certificado.";
    return std::nullopt;
  }
  if (xmlSecDSigCtxSign(ctx.get(), signature) < 0) {
    erro = "Não foi possível assinar a NF-e.";
    return std::nullopt;
  }
  return textoDoNo(root);
}

Verificacao verificarNFe(xmlDoc* doc, xmlNode* nfe) {
  iniciarXml();
  Verificacao v;
  std::string id;
  if (!infNFeWithId(doc, nfe, id)) {
    v.erro = "NF-e sem infNFe identificada.";
    return v;
  }
  xmlNode* signature = nullptr;
  // Only direct children of nfe in the xmldsig namespace count. If several match, the last one is
  // checked.
  for (xmlNode* c = nfe->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && name(c) == "Signature" && inNamespace(c, kDsigNamespace))
      signature = c;
  if (!signature) {
    v.erro = "NF-e sem assinatura.";
    return v;
  }
  xmlNode* certNode = acharElemento(signature, "X509Certificate", false);
  v.certDerBase64 = conteudo(certNode);
  std::string b64;
  // Whitespace is stripped so a certificate wrapped over lines decodes as one block.
  // v.certDerBase64 keeps the text as found.
  for (char c : v.certDerBase64)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64 += c;
  std::string der(b64.size(), '\0');
  int n = b64.empty() ? 0
                      : EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                        reinterpret_cast<const unsigned char*>(b64.data()),
                                        static_cast<int>(b64.size()));
  // The decoder counts the padding as bytes.
  if (n > 0 && b64.ends_with("==")) n -= 2;
  else if (n > 0 && b64.ends_with("=")) n -= 1;
  // n is now the DER length: for 8 characters ending in "=", 6 decoded bytes less 1 give 5. A
  // negative result means the text was not base64.
  if (n <= 0) {
    v.erro = "Assinatura sem certificado.";
    return v;
  }
  std::unique_ptr<xmlSecDSigCtx, DsigCtxFree> ctx(xmlSecDSigCtxCreate(nullptr));
  ctx->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(der.data()),
                                              static_cast<xmlSecSize>(n),
                                              xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
  if (!ctx->signKey) {
    v.erro = "Certificado da assinatura ilegível.";
    return v;
  }
  // A reference may only point inside this document: no files, no network.
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  // Both tests are needed: a negative return means processing failed, while a processed signature
  // can still end with a status other than succeeded.
  if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0 || ctx->status != xmlSecDSigStatusSucceeded) {
    v.erro = "Assinatura difere do calculado.";
    return v;
  }
  // What was signed must be this note's infNFe, and nothing else.
  if (xmlSecPtrListGetSize(&ctx->signedInfoReferences) != 1) {
    v.erro = "A assinatura deve ter exatamente uma referência.";
    return v;
  }
  auto* reference = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
  // The URI must be exactly "#" followed by the Id registered in infNFeWithId. A reference to any
  // other element, even one xmlsec could resolve, is refused.
  if (!reference || !reference->uri || "#" + id != reinterpret_cast<const char*>(reference->uri)) {
    v.erro = "A assinatura não se refere ao infNFe.";
    return v;
  }
  v.valida = true;
  return v;
}

std::string validarEsquema(xmlDoc* doc, const std::string& xsdPath) {
  iniciarXml();
  // Parsed schemas are cached per path for the life of the process and never freed. A failed parse
  // is not stored, so the next call with that path tries again.
  static std::mutex mutex;
  static std::map<std::string, xmlSchema*> schemas;
  xmlSchema* schema = nullptr;
  {
    std::lock_guard lock(mutex);
    auto it = schemas.find(xsdPath);
    if (it == schemas.end()) {
      xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(xsdPath.c_str());
      schema = parser ? xmlSchemaParse(parser) : nullptr;
      if (parser) xmlSchemaFreeParserCtxt(parser);
      if (!schema) return "Esquema XML ilegível: " + xsdPath;
      schemas.emplace(xsdPath, schema);
    } else {
      schema = it->second;
    }
  }
  std::string first;
  // A new validation context is made for each call, outside the lock that guards the cache.
  xmlSchemaValidCtxt* valid = xmlSchemaNewValidCtxt(schema);
  xmlSchemaSetValidStructuredErrors(
      valid,
      [](void* out, xmlError* error) {
        auto* text = static_cast<std::string*>(out);
        // Only the first error is kept, with its trailing newline and spaces trimmed; later errors
        // are ignored.
        if (text->empty() && error && error->message) {
          *text = error->message;
          while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
        }
      },
      &first);
  int rc = xmlSchemaValidateDoc(valid, doc);
  xmlSchemaFreeValidCtxt(valid);
  // Zero means valid. A positive error count or a negative internal failure both return text, the
  // generic message when no error message arrived.
  if (rc == 0) return {};
  return first.empty() ? std::string("XML fora do esquema.") : first;
}

}  // namespace lumora::fiscal
