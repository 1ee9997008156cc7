// The NF-e (model 55, layout 4.00) as the service builds it: the note's data, and its XML text
// before the signature. Money is whole cents and quantities thousandths up to here; the XML
// writes them in the layout's decimal forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::fiscal {

inline constexpr std::string_view kNamespaceNFe = "http://www.portalfiscal.inf.br/nfe";

struct Endereco {
  std::string logradouro, numero, complemento, bairro;
  std::string codigoMunicipio;  // 7 digits (IBGE)
  std::string municipio, uf, cep, telefone;
};

struct Emitente {
  std::string cnpj;  // 14 digits
  std::string razaoSocial, nomeFantasia;
  std::string inscricaoEstadual;
  int crt = 1;
  Endereco endereco;
};

struct Destinatario {
  std::string documento;  // 11 (CPF) or 14 (CNPJ) digits; empty: the note names no recipient
  std::string nome;
  std::string email;
};

struct Item {
  std::string codigo, descricao, ean;  // ean empty: "SEM GTIN"
  std::string ncm, cest, cfop, unidade;
  std::string origem = "0";
  std::string csosn = "102";
  std::string cstPis = "49", cstCofins = "49";
  std::int64_t quantidadeMil = 1000;
  std::int64_t unitarioCentavos = 0;
  std::int64_t totalCentavos = 0;     // quantity × unit price, rounded once
  std::int64_t descontoCentavos = 0;  // share of the note's discount
};

struct Pagamento {
  std::string meio = "01";  // tPag: 01 cash, 03 credit, 04 debit, 15 boleto, 17 PIX, 99 other
  std::int64_t valorCentavos = 0;
};

struct Nota {
  std::string chave;  // 44 digits (chave.hpp)
  int cUF = 0;
  std::int64_t cNF = 0;
  std::string naturezaOperacao;
  int serie = 1;
  std::int64_t numero = 1;
  std::string emissao;  // "2026-12-17T10:00:00-03:00"
  int ambiente = 2;     // tpAmb: 1 production, 2 homologation
  bool interestadual = false;
  Emitente emitente;
  Destinatario destinatario;
  std::vector<Item> itens;
  std::vector<Pagamento> pagamentos;
  std::string informacoesComplementares;
};

// Totals the note carries, from its items.
struct Totais {
  std::int64_t produtos = 0, descontos = 0, nota = 0;
};
Totais totaisDe(const Nota& nota);

// The unsigned <NFe> element (with its namespace, no XML declaration). Texts are escaped and
// reduced to what the layout's text type admits.
std::string xmlNFe(const Nota& nota);

// The layout's decimal forms: cents as "12.34", thousandths as "1.0000".
std::string decimal2(std::int64_t cents);
std::string quantidade4(std::int64_t thousandths);
// A text as the layout admits it: no leading, trailing or repeated spaces, no control
// characters, nothing beyond Latin-1 (shown as '?'), at most limit characters.
std::string textoNFe(std::string_view text, std::size_t limit);
// Escapes &, <, >, " and ' for element text and attribute values.
std::string escaparXml(std::string_view text);

// "2026-12-17T10:00:00-03:00" of an instant (seconds since the epoch), in Brasília time.
std::string dataHoraBrasilia(std::int64_t epoch);

}  // namespace lumora::fiscal
