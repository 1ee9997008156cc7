/*
 * Builds, checks and splits the 44-digit access key of a fiscal note, whose last digit is a
 * weighted mod-11 check over the first 43. It also maps state abbreviations to their codes and
 * decodes strict base64.
 */
#include "fiscal/chave.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace lumora::fiscal {

std::optional<int> codigoUf(std::string_view uf) {
  // Two-letter state abbreviations with their numeric codes. An unknown or lower-case abbreviation
  // gives nothing.
  static constexpr std::array<std::pair<std::string_view, int>, 27> kUfs{{
      {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
      {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
      {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
      {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53},
  }};
  for (const auto& [sigla, codigo] : kUfs)
    if (sigla == uf) return codigo;
  return std::nullopt;
}

int digitoVerificador(std::string_view digits43) {
  // Weights 2 to 9 cycle from the rightmost digit leftwards. For "12" the sum is 2·2 + 1·3 = 7,
  // the remainder is 7, and the digit is 11 − 7 = 4. Remainders 0 and 1 give 0, keeping the result
  // a single digit.
  int soma = 0, peso = 2;
  for (auto it = digits43.rbegin(); it != digits43.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  int resto = soma % 11;
  return resto < 2 ? 0 : 11 - resto;
}

std::string montarChave(const PartesChave& p) {
  char buffer[64];
  // Fields are zero-padded to 2+2+2+14+2+3+9+1+8 = 43 digits; for example, year 2026 becomes 26
  // and series 1 becomes 001. The check digit appended below makes 44.
  std::snprintf(buffer, sizeof buffer, "%02d%02d%02d%.14s%02d%03d%09lld%01d%08lld", p.cUF,
                p.ano % 100, p.mes, p.cnpj.c_str(), p.modelo, p.serie,
                static_cast<long long>(p.numero), p.tpEmis, static_cast<long long>(p.cNF));
  std::string chave(buffer);
  chave += static_cast<char>('0' + digitoVerificador(chave));
  return chave;
}

bool chaveValida(std::string_view chave) {
  if (chave.size() != 44) return false;
  for (char c : chave)
    if (c < '0' || c > '9') return false;
  return digitoVerificador(chave.substr(0, 43)) == chave[43] - '0';
}

std::optional<PartesChave> lerChave(std::string_view chave) {
  // Requiring 44 digits first means each std::stoll below sees only digits. The check digit is not
  // verified here.
  if (chave.size() != 44 || digitos(chave).size() != 44) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) { return std::stoll(std::string(chave.substr(at, n))); };
  PartesChave p;
  p.cUF = static_cast<int>(num(0, 2));
  p.ano = static_cast<int>(num(2, 2));
  p.mes = static_cast<int>(num(4, 2));
  p.cnpj = std::string(chave.substr(6, 14));
  p.modelo = static_cast<int>(num(20, 2));
  p.serie = static_cast<int>(num(22, 3));
  p.numero = num(25, 9);
  p.tpEmis = static_cast<int>(num(34, 1));
  p.cNF = num(35, 8);
  return p;
}

std::string digitos(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

}  // namespace lumora::fiscal

#include <openssl/evp.h>

namespace lumora::fiscal {
std::optional<std::string> base64Decodificar(std::string_view text) {
  // Only unwrapped, padded base64 is accepted: the length must be a multiple of four, and "=" may
  // appear only in the last two positions.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || (c == '=' && i >= text.size() - 2);
    if (!ok) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so "TWE=" decodes to 3 bytes and is trimmed to
  // 2.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}
}  // namespace lumora::fiscal
