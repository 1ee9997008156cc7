// Electronic invoices end to end: build, validate, sign and authorise N notes (default 1,000)
// through the local homologation authoriser over HTTPS with a client certificate, one after the
// other; then the signing step alone and the DANFE rendering alone. Prints notes per second and
// the median and p99 of each step, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fiscal/assinatura.hpp"
#include "fiscal/certificado.hpp"
#include "fiscal/chave.hpp"
#include "fiscal/danfe.hpp"
#include "fiscal/nfe.hpp"
#include "fiscal/sefaz.hpp"
#include "fiscal_support.hpp"
#include "support.hpp"

using namespace lumora::cloud::test;
namespace nf = lumora::fiscal;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median, p99;
};
// Takes the timings by value, so sorting leaves the caller's vector in recorded order. It picks
// the sample at index q·size, clamped to the last index: with 1,000 timings the median is index
// 500 and p99 is index 990. Callers must pass at least one timing.
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  return {at(0.5), at(0.99)};
}

// A note of five items with a recipient, as a shop issues them.
nf::Nota note(std::int64_t numero) {
  nf::Nota n;
  n.cUF = 15;
  n.cNF = 10000000 + numero;
  n.naturezaOperacao = "VENDA DE MERCADORIA";
  n.serie = 1;
  n.numero = numero;
  n.emissao = nf::dataHoraBrasilia(lumora::cloud::systemNow());
  n.emitente = {"12345678000195", "Loja de Bancada Ltda", "Bancada", "151234567", 1,
                {"Av. Presidente Vargas", "100", "", "Campina", "1501402", "Belém", "PA", "66010000", "9132221111"}};
  n.destinatario = {"52998224725", "Cliente de Bancada", "cliente@example.com"};
  for (int i = 0; i < 5; ++i) {
    nf::Item it;
    it.codigo = "P" + std::to_string(i);
    it.descricao = "Produto de bancada " + std::to_string(i);
    it.ncm = "22030000";
    it.cfop = "5102";
    it.quantidadeMil = 2000;
    it.unitarioCentavos = 1099 + i;
    // The total is kept at twice the unit price, matching quantidadeMil 2000. For example, item 0
    // is 2 × 1099 = 2198 cents.
    it.totalCentavos = 2 * (1099 + i);
    n.itens.push_back(it);
  }
  nf::PartesChave k{15, std::stoi(n.emissao.substr(2, 2)), std::stoi(n.emissao.substr(5, 2)), "12345678000195", 55, 1,
                    numero, 1, n.cNF};
  n.chave = nf::montarChave(k);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::stoi(argv[1]) : 1000;
  std::string dir = makeTempDir();
  std::string p12 = makeP12({.cn = "LOJA DE BANCADA:12345678000195"});
  // std::get throws if abrirCertificado returns its other alternative, which ends the run before
  // any timing.
  auto cert = std::get<nf::Certificado>(nf::abrirCertificado(p12, "senha-a1", lumora::cloud::systemNow()));
  std::string schemas = schemasDir();
  int failures = 0;
  std::vector<double> whole, signing, danfe;
  std::vector<std::string> processed;
  {
    // This block scope tears the local authoriser down before the signing-only and DANFE passes
    // run.
    LocalAuthoriser authoriser(dir);
    nf::Conexao conexao{authoriser.url("NFeAutorizacao4"), authoriser.caFile(), cert.certPem, cert.keyPem};
    Clock::time_point start = Clock::now();
    for (int i = 1; i <= count; ++i) {
      Clock::time_point t0 = Clock::now();
      nf::Nota n = note(i);
      std::string xml = nf::xmlNFe(n);
      std::string erro;
      auto assinado = nf::assinarNFe(xml, cert.keyPem, cert.certDerBase64, erro);
      // Each stage runs only if the one before produced a value. A failure leaves erro filled and
      // the later results empty, so the note is counted once as a failure below.
      auto answer = assinado ? nf::postarSoap(conexao, "bench", nf::envelopeAutorizacao(*assinado, i), erro) : std::nullopt;
      auto r = answer ? nf::lerRespostaAutorizacao(*answer) : std::nullopt;
      whole.push_back(ms(Clock::now() - t0));
      // Only cStat 100 counts as authorised. Failed notes are still timed, since their time was
      // pushed above. Only the first two failures are printed.
      if (!r || !r->protocolo || r->protocolo->cStat != "100") {
        ++failures;
        if (failures < 3) std::fprintf(stderr, "nota %d: %s %s\n", i, erro.c_str(), r && r->protocolo ? r->protocolo->motivo.c_str() : "");
        continue;
      }
      // The cap of 200 bounds both memory and the length of the DANFE pass.
      if (processed.size() < 200) processed.push_back(nf::xmlProcessado(*assinado, r->protocolo->xml));
    }
    // The rate divides all attempted notes, failed ones included, by the whole loop's time.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Figures w = figures(whole);
    std::printf("fiscal: %d notas (5 itens) montadas, assinadas e autorizadas em %.2f s: %.1f notas/s; "
                "por nota mediana %.2f ms, p99 %.2f ms; %d falhas\n",
                count, seconds, count / seconds, w.median, w.p99, failures);
  }
  // Building the note and its XML stays outside the timed span, so only assinarNFe is measured.
  // Failures here add to the same counter and so to the exit status.
  for (int i = 1; i <= count; ++i) {
    std::string xml = nf::xmlNFe(note(i));
    std::string erro;
    Clock::time_point t0 = Clock::now();
    auto assinado = nf::assinarNFe(xml, cert.keyPem, cert.certDerBase64, erro);
    signing.push_back(ms(Clock::now() - t0));
    if (!assinado) ++failures;
  }
  Figures s = figures(signing);
  std::printf("fiscal: assinatura sozinha (%d notas): mediana %.2f ms, p99 %.2f ms\n", count, s.median, s.p99);
  for (const std::string& proc : processed) {
    std::string erro;
    Clock::time_point t0 = Clock::now();
    auto pdf = nf::danfePdf(proc, erro);
    danfe.push_back(ms(Clock::now() - t0));
    if (!pdf) ++failures;
  }
  // If no note was authorised, nothing was rendered, and the guard keeps figures from being called
  // on an empty vector.
  if (!danfe.empty()) {
    Figures d = figures(danfe);
    std::printf("fiscal: DANFE sozinho (%zu PDFs): mediana %.2f ms, p99 %.2f ms\n", danfe.size(), d.median, d.p99);
  }
  (void)schemas;
  removeTree(dir);
  // The exit status is 1 if any step in any of the three passes failed.
  return failures ? 1 : 0;
}
