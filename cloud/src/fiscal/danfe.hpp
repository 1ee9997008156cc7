// The DANFE: the printed form of an NF-e, drawn as a PDF from the note's XML (with its
// authorisation when there is one).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::fiscal {

// The PDF bytes of the note's XML (<NFe> or <nfeProc>), or nothing and why.
std::optional<std::string> danfePdf(std::string_view xml, std::string& erro);

// "1234 5678 ..." in groups of four, as the key is printed.
std::string chaveFormatada(std::string_view chave);

// A Code 128 drawing of text as a PNG (for checking the bars with a reader).
std::string code128Png(std::string_view text, int module = 2, int height = 60);

}  // namespace lumora::fiscal
