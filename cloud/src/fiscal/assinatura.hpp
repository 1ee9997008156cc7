// The enveloped XML signature of a note (the layout's xmldsig profile: inclusive C14N,
// RSA-SHA1, one reference to the infNFe by its Id, the certificate in X509Data), its check, and
// validation against the layout's XML schemas.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libxml/tree.h>

namespace lumora::fiscal {

// libxml2 and xmlsec set up once for the process; every function below calls it.
void iniciarXml();

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses without reaching the network or expanding external entities.
XmlDoc lerXml(std::string_view text);
// The element text of a node (whole subtree) without the XML declaration.
std::string textoDoNo(xmlNode* node);
// The first element called name (in the NF-e namespace when nfeNamespace) under node, depth first.
xmlNode* acharElemento(xmlNode* node, std::string_view name, bool nfeNamespace = true);
std::string conteudo(xmlNode* node);
// The text of parent's first child element called name; empty when there is none.
std::string textoFilho(xmlNode* parent, std::string_view name);

// Signs the unsigned <NFe> text with the private key (PEM); certDerBase64 goes into X509Data.
// Nothing (and why in erro) when the key cannot sign.
std::optional<std::string> assinarNFe(std::string_view nfe, std::string_view keyPem,
                                      std::string_view certDerBase64, std::string& erro);

struct Verificacao {
  bool valida = false;
  std::string certDerBase64;  // the certificate the signature names
  std::string erro;
};
// Checks the signature of the <NFe> element nfe inside its document: exactly one reference, to
// the infNFe by its Id, digests and signature value as computed with the certificate carried in
// X509Data.
Verificacao verificarNFe(xmlDoc* doc, xmlNode* nfe);

// Empty when the document validates against the schema file, otherwise the first error. The
// schema is read once per path.
std::string validarEsquema(xmlDoc* doc, const std::string& xsdPath);

}  // namespace lumora::fiscal
