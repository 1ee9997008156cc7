// Sign-in, tokens and password reset.
#include <gtest/gtest.h>

#include "support.hpp"
#include "token.hpp"

namespace lumora::cloud::test {
namespace {

// Servers must return these exact texts. The sign-in one is the same whatever part was wrong, so a
// reply does not reveal which one failed.
constexpr const char* kWrongSignIn = "Usuário ou senha inválidos.";
constexpr const char* kInvalidSession = "Sessão inválida ou expirada. Entre novamente.";
constexpr const char* kBadCode = "Código inválido ou expirado. Solicite um novo código.";

// Gives a null json for text that is not base64url, and otherwise parses without exceptions.
json decodePart(const std::string& part) {
  auto bytes = fromBase64url(part);
  if (!bytes) return json();
  return json::parse(*bytes, nullptr, false);
}

// Rebuilds a token from its first three parts; at() throws if there are fewer.
std::string join(const std::vector<std::string>& parts) {
  return parts.at(0) + "." + parts.at(1) + "." + parts.at(2);
}

// A company with a second user, so that a token can be turned into another user's.
struct TwoUsers {
  TestCloud cloud{[] {
    CloudOptions o;
    o.provisionKey = kProvisionKey;
    return o;
  }()};
  // Members are built in order, so cloud exists before provision is called. The new company is
  // separate from the demo company, which is what the "another company" case relies on.
  json company = cloud.provision({{"usuario_admin", "dona@loja"},
                                  {"senha_admin", "senha-da-dona"},
                                  {"usuarios", {{{"usuario", "caixa@loja"},
                                                 {"senha", "senha-do-caixa"},
                                                 {"perfil", "CAIXA"},
                                                 {"permissoes", {"pdv_vender"}}}}}});
};

TEST(SignIn, RightCredentialsGiveASignedTokenWithTheCompanyAndUser) {
  TestCloud cloud;
  // Read before signing in so that exp can be bounded from below; the clock may move during the
  // call, which is why the upper bound uses a later reading.
  std::int64_t before = cloud.now();
  Answer a = cloud.call("POST", "/auth/login", json{{"usuario", "admin"}, {"senha", kDemoPassword}});
  ASSERT_EQ(a.status, 200) << a.raw;
  std::string token = a.body["access_token"];
  auto parts = splitToken(token);
  ASSERT_EQ(parts.size(), 3u);
  // Every part is non-empty and uses only the URL-safe alphabet, with no '+', '/' or '=' padding.
  for (const auto& part : parts) {
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(part.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << part;
  }
  EXPECT_EQ(decodePart(parts[0])["alg"], "HS256");
  json claims = decodePart(parts[1]);
  EXPECT_EQ(claims["tenant_schema"], cloud.demo().tenantSchema);
  EXPECT_TRUE(validTenantSchema(claims["tenant_schema"].get<std::string>()));
  // The subject is the user id as a string, as signToken writes it; the demo admin is user 1.
  EXPECT_EQ(claims["sub"], "1");
  std::int64_t exp = claims["exp"];
  EXPECT_GE(exp, before + kDefaultTokenLifetime);
  EXPECT_LE(exp, cloud.now() + kDefaultTokenLifetime);

  Answer me = cloud.call("GET", "/me", std::nullopt, token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["id"], 1);
}

// Sign-in does not trim or fold case: "Admin", "admin " and a password with a trailing space all
// fail. Password reset, by contrast, trims the name.
TEST(SignIn, WrongCredentialsAllGetTheSameRefusal) {
  TestCloud cloud;
  struct Case {
    json body;
    const char* why;
  } cases[] = {
      {{{"usuario", "admin"}, {"senha", "senha-errada"}}, "wrong password"},
      {{{"usuario", "ninguem"}, {"senha", kDemoPassword}}, "unknown user"},
      {{{"usuario", "Admin"}, {"senha", kDemoPassword}}, "names are compared exactly"},
      {{{"usuario", "admin "}, {"senha", kDemoPassword}}, "the name is taken as typed"},
      {{{"usuario", "admin"}, {"senha", std::string(kDemoPassword) + " "}}, "the password too"},
      {{{"usuario", "admin"}, {"senha", ""}}, "empty password"},
      {{{"usuario", "admin"}}, "no password"},
      {{{"usuario", ""}, {"senha", ""}}, "nothing"},
  };
  // Every case must give 401 with the same text and no token in the body.
  for (const Case& c : cases) {
    Answer a = cloud.call("POST", "/auth/login", c.body);
    EXPECT_EQ(a.status, 401) << c.why;
    EXPECT_EQ(a.detail(), kWrongSignIn) << c.why;
    EXPECT_FALSE(a.body.contains("access_token")) << c.why;
  }
}

TEST(Tokens, TamperedMalformedOrForeignTokensAreRefused) {
  TwoUsers t;
  TestCloud& cloud = t.cloud;
  std::string token = cloud.login("dona@loja", "senha-da-dona");
  auto parts = splitToken(token);
  json claims = decodePart(parts[1]);

  // Replaces only the payload and keeps the original header and signature, so each such case can
  // fail only on the MAC.
  auto withClaims = [&](json changed) {
    auto p = parts;
    p[1] = base64url(changed.dump());
    return join(p);
  };
  json otherUser = claims;
  otherUser["sub"] = "2";
  json otherCompany = claims;
  otherCompany["tenant_schema"] = cloud.demo().tenantSchema;
  json longer = claims;
  longer["exp"] = claims["exp"].get<std::int64_t>() + 86400;

  // Flips the low bit of byte 5 of the 32-byte MAC and re-encodes it. The part stays valid
  // base64url of the right length, so verification reaches the byte comparison.
  auto flippedSignature = parts;
  {
    std::string sig = *fromBase64url(parts[2]);
    sig[5] ^= 0x01;
    flippedSignature[2] = base64url(sig);
  }
  // alg none with an empty signature; the header check refuses it before any signature is looked
  // at.
  auto algNone = parts;
  algNone[0] = base64url(R"({"alg":"none","typ":"JWT"})");
  algNone[2] = "";
  // alg none keeping the real signature, and at 277 HS512: both are refused on the header alone.
  auto algNoneSigned = parts;
  algNoneSigned[0] = base64url(R"({"alg":"none","typ":"JWT"})");
  auto algOther = parts;
  algOther[0] = base64url(R"({"alg":"HS512","typ":"JWT"})");

  // A token another service signed, for a company of the same shape.
  std::string foreign;
  {
    // This cloud is destroyed when the block ends; only its token string is kept for the cases
    // below.
    TestCloud other;
    foreign = other.login("admin", kDemoPassword);
  }

  // The cases cover a missing header, "Bearer" with nothing after it, another scheme, two or four
  // parts, a final character outside the base64url alphabet, and every forgery built above.
  struct Case {
    std::string authorization;
    const char* why;
  } cases[] = {
      {"", "no header"},
      {"Bearer", "no token"},
      {"Bearer ", "empty token"},
      {"Basic " + token, "other scheme"},
      {"Bearer " + parts[0] + "." + parts[1], "two parts"},
      {"Bearer " + token + ".x", "four parts"},
      {"Bearer " + token.substr(0, token.size() - 1) + "*", "not base64url"},
      {"Bearer " + withClaims(otherUser), "payload: another user"},
      {"Bearer " + withClaims(otherCompany), "payload: another company"},
      {"Bearer " + withClaims(longer), "payload: later expiry"},
      {"Bearer " + join(flippedSignature), "signature changed"},
      {"Bearer " + join(algNone), "alg none, no signature"},
      {"Bearer " + join(algNoneSigned), "alg none, old signature"},
      {"Bearer " + join(algOther), "alg HS512"},
      {"Bearer " + foreign, "signed by another service"},
  };
  for (const Case& c : cases) {
    Headers h;
    // An empty case sends no Authorization header at all. The token argument is empty, so the
    // header is the only credential sent.
    if (!c.authorization.empty()) h.emplace_back("Authorization", c.authorization);
    Answer a = cloud.call("GET", "/me", std::nullopt, "", h);
    EXPECT_EQ(a.status, 401) << c.why;
    EXPECT_EQ(a.detail(), kInvalidSession) << c.why;
  }
  // The untouched token still works, whatever the case of the scheme.
  EXPECT_EQ(cloud.call("GET", "/me", std::nullopt, "", {{"Authorization", "bearer " + token}}).status, 200);
}

TEST(Tokens, ExpireAfterTheirLifetime) {
  TestCloud cloud;
  std::string token = cloud.login("admin", kDemoPassword);
  // At lifetime minus 5 seconds the token still works. Ten seconds later it is 5 seconds past its
  // exp, so the check that exp is greater than now fails.
  cloud.advanceClock(kDefaultTokenLifetime - 5);
  EXPECT_EQ(cloud.call("GET", "/me", std::nullopt, token).status, 200);
  cloud.advanceClock(10);
  Answer a = cloud.call("GET", "/me", std::nullopt, token);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.detail(), kInvalidSession);
  EXPECT_EQ(cloud.call("GET", "/me/permissoes", std::nullopt, token).status, 401);
}

// Scans all mail and keeps the last message addressed to usuario, so after several requests it
// returns the newest code. It returns empty if there is none.
std::string latestCode(TestCloud& cloud, const std::string& usuario) {
  std::string code;
  for (const auto& m : cloud.mailDrop())
    if (m["para"] == usuario) code = m["codigo"];
  return code;
}

TEST(PasswordReset, CodeFromTheMailDropSetsANewPassword) {
  TestCloud cloud;
  // The name is sent with surrounding spaces, yet the mail goes to the trimmed "admin".
  Answer asked = cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "  admin "}});
  ASSERT_EQ(asked.status, 200);
  EXPECT_TRUE(asked.body["mensagem"].is_string());
  auto mail = cloud.mailDrop();
  ASSERT_EQ(mail.size(), 1u);
  std::string code = mail[0]["codigo"];
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(mail[0]["para"], "admin");
  EXPECT_TRUE(mail[0]["enviado_em"].is_number_integer());

  // Chooses a wrong code that is sure to differ from the real one.
  json wrong = {{"usuario", "admin"}, {"codigo", code == "000000" ? "111111" : "000000"},
                {"nova_senha", "nova-senha-forte"}};
  Answer refused = cloud.call("POST", "/auth/redefinir-senha", wrong);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.detail(), kBadCode);

  // Spaces around the name and before the code are trimmed for the reset as well.
  json right = {{"usuario", "admin "}, {"codigo", " " + code}, {"nova_senha", "nova-senha-forte"}};
  Answer done = cloud.call("POST", "/auth/redefinir-senha", right);
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.body["mensagem"], "Senha redefinida. Entre com a nova senha.");
  // After the reset the old password is refused and the new one signs in.
  EXPECT_EQ(cloud.call("POST", "/auth/login", json{{"usuario", "admin"}, {"senha", kDemoPassword}}).status, 401);
  EXPECT_FALSE(cloud.login("admin", "nova-senha-forte").empty());
  // A code works once.
  right["nova_senha"] = "outra-senha-forte";
  EXPECT_EQ(cloud.call("POST", "/auth/redefinir-senha", right).status, 400);
}

TEST(PasswordReset, UnknownUserGetsTheSameAnswerAndNoMessage) {
  TestCloud cloud;
  Answer known = cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "admin"}});
  Answer unknown = cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "ninguem"}});
  EXPECT_EQ(unknown.status, known.status);
  // Byte-identical bodies, and only one mail in the drop (for admin), so the answer does not
  // reveal whether a user exists.
  EXPECT_EQ(unknown.raw, known.raw);
  EXPECT_EQ(cloud.mailDrop().size(), 1u);
  Answer reset = cloud.call("POST", "/auth/redefinir-senha",
                            json{{"usuario", "ninguem"}, {"codigo", "123456"}, {"nova_senha", "12345678"}});
  EXPECT_EQ(reset.status, 400);
  EXPECT_EQ(reset.detail(), kBadCode);
}

TEST(PasswordReset, CodeExpiresAfterFifteenMinutes) {
  TestCloud cloud;
  cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "admin"}});
  std::string code = latestCode(cloud, "admin");
  // Exactly 900 seconds later the code is refused. At 392, a fresh code at 899 seconds still
  // works, so a code is valid only while it is younger than 900 seconds.
  cloud.advanceClock(15 * 60);
  json body = {{"usuario", "admin"}, {"codigo", code}, {"nova_senha", "nova-senha-forte"}};
  Answer late = cloud.call("POST", "/auth/redefinir-senha", body);
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.detail(), kBadCode);

  cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "admin"}});
  std::string fresh = latestCode(cloud, "admin");
  cloud.advanceClock(15 * 60 - 1);
  body["codigo"] = fresh;
  EXPECT_EQ(cloud.call("POST", "/auth/redefinir-senha", body).status, 200);
}

TEST(PasswordReset, FiveWrongCodesSpendTheCode) {
  TestCloud cloud;
  cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "admin"}});
  std::string code = latestCode(cloud, "admin");
  // The wrong code is chosen to differ from the real one, so all five attempts fail.
  std::string wrong = code == "999999" ? "999998" : "999999";
  for (int i = 0; i < 5; ++i) {
    Answer a = cloud.call("POST", "/auth/redefinir-senha",
                          json{{"usuario", "admin"}, {"codigo", wrong}, {"nova_senha", "nova-senha-forte"}});
    EXPECT_EQ(a.status, 400);
  }
  Answer a = cloud.call("POST", "/auth/redefinir-senha",
                        json{{"usuario", "admin"}, {"codigo", code}, {"nova_senha", "nova-senha-forte"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.detail(), kBadCode);
  // The old password still works, so the spent code changed nothing.
  EXPECT_FALSE(cloud.login("admin", kDemoPassword).empty());
}

TEST(PasswordReset, AtMostFiveCodesAnHour) {
  TestCloud cloud;
  // All seven requests answer 200, but only five mails are sent, so the limit does not show in the
  // reply.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "admin"}}).status, 200);
  EXPECT_EQ(cloud.mailDrop().size(), 5u);
  // After a full hour a sixth mail goes out.
  cloud.advanceClock(3600);
  cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "admin"}});
  EXPECT_EQ(cloud.mailDrop().size(), 6u);
}

// "çãõéíóú" is 7 characters but 14 UTF-8 bytes, and it is refused as too short, so length is
// counted in characters. The 8-character "çãõéíóúà" at 448 is accepted.
TEST(PasswordReset, RefusesMissingFieldsAndShortPasswords) {
  TestCloud cloud;
  cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "admin"}});
  std::string code = latestCode(cloud, "admin");
  struct Case {
    json body;
    const char* detail;
  } cases[] = {
      {{{"usuario", "admin"}, {"codigo", code}, {"nova_senha", "1234567"}},
       "A nova senha deve ter pelo menos 8 caracteres."},
      {{{"usuario", "admin"}, {"codigo", code}, {"nova_senha", "çãõéíóú"}},
       "A nova senha deve ter pelo menos 8 caracteres."},
      {{{"usuario", " "}, {"codigo", code}, {"nova_senha", "12345678"}},
       "Informe o usuário e o código recebido."},
      {{{"usuario", "admin"}, {"nova_senha", "12345678"}}, "Informe o usuário e o código recebido."},
  };
  for (const Case& c : cases) {
    Answer a = cloud.call("POST", "/auth/redefinir-senha", c.body);
    EXPECT_EQ(a.status, 422) << c.body.dump();
    EXPECT_EQ(a.detail(), c.detail);
  }
  // A name of only spaces counts as missing on the request side too.
  EXPECT_EQ(cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "  "}}).detail(),
            "Informe seu e-mail ou usuário.");
  // None of that spent an attempt or changed the password.
  EXPECT_FALSE(cloud.login("admin", kDemoPassword).empty());
  EXPECT_EQ(cloud.call("POST", "/auth/redefinir-senha",
                       json{{"usuario", "admin"}, {"codigo", code}, {"nova_senha", "çãõéíóúà"}})
                .status,
            200);
  EXPECT_FALSE(cloud.login("admin", "çãõéíóúà").empty());
}

TEST(Secrets, NoPasswordTokenOrCodeReachesTheLog) {
  TestCloud cloud;
  std::string token = cloud.login("admin", kDemoPassword);
  cloud.call("GET", "/me", std::nullopt, token);
  cloud.call("POST", "/auth/login", json{{"usuario", "admin"}, {"senha", "tentativa-errada"}});
  cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "admin"}});
  std::string code = latestCode(cloud, "admin");
  cloud.call("POST", "/auth/redefinir-senha",
             json{{"usuario", "admin"}, {"codigo", code}, {"nova_senha", "senha-nova-123"}});
  // The cloud is stopped before its log lines are read.
  cloud.stop();
  auto lines = cloud.logLines();
  // At least five lines are required, so an empty log cannot pass the loop below vacuously.
  ASSERT_GE(lines.size(), 5u);
  // The signature part is listed on its own, so a log holding only the signature still fails.
  for (const auto& line : lines)
    for (const std::string& secret : {std::string(kDemoPassword), std::string("tentativa-errada"),
                                      std::string("senha-nova-123"), token, code, splitToken(token)[2]})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
}  // namespace lumora::cloud::test
