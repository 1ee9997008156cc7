// The NF-e access key: 44 digits that name a note everywhere (state, month, issuer, model,
// series, number, emission type, random code) and end in a mod-11 check digit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::fiscal {

// The IBGE code of a state ("PA" → 15), or nothing for an unknown state.
std::optional<int> codigoUf(std::string_view uf);

// The mod-11 check digit of the first 43 digits of a key (weights 2..9 from the right; a
// remainder of 0 or 1 gives 0).
int digitoVerificador(std::string_view digits43);

struct PartesChave {
  int cUF = 0;
  int ano = 0;   // two digits
  int mes = 0;
  std::string cnpj;  // 14 digits
  int modelo = 55;
  int serie = 0;
  std::int64_t numero = 0;
  int tpEmis = 1;
  std::int64_t cNF = 0;  // 8 digits
};

// The whole 44-digit key, check digit last.
std::string montarChave(const PartesChave& p);
// Whether a text is 44 digits whose last one is the check digit of the others.
bool chaveValida(std::string_view chave);
// The parts of a key (no check of the digit).
std::optional<PartesChave> lerChave(std::string_view chave);

// Only the digits of a text ("12.345.678/0001-95" → "12345678000195").
std::string digitos(std::string_view text);

}  // namespace lumora::fiscal

namespace lumora::fiscal {
// Standard base64 (padding included, nothing else), or nothing when the text is not that.
std::optional<std::string> base64Decodificar(std::string_view text);
}  // namespace lumora::fiscal
