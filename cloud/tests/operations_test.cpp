// Writes carrying an operation identifier, through a route of a test module that takes its
// time (so repeats really arrive while the first is under way) and through a shipped route.
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "operations.hpp"
#include "request.hpp"
#include "support.hpp"

namespace lumora::cloud::test {
namespace {

using namespace std::chrono_literals;

// The detail text expected whenever an identifier already used is sent again with different data;
// the tests compare it with Answer::detail() on the refused call.
constexpr const char* kConflict = "Identificador de operação já utilizado com outros dados.";

// Supplies an extra module for the test cloud: a slow POST route whose write runs through runWrite
// keyed on the "chave" member, and a GET route that lists what was written. The actions counter is
// how the tests tell a replayed answer (counter unchanged) from a write carried out again (counter
// grows).
struct SlowWrites {
  // Atomic because in the concurrent tests the route body may run on several request threads while
  // the test thread reads the count.
  std::atomic<int> actions{0};

  // Both route lambdas capture this, so the SlowWrites object must outlive every cloud built from
  // this module. OperationsTest meets that by declaring its writes member before cloud, so it is
  // built first and destroyed last.
  Module module() {
    Module m;
    m.name = "teste_registros";
    m.tenantTables = {{1, "CREATE TABLE registros_teste (id INTEGER PRIMARY KEY, valor TEXT NOT NULL);"}};
    m.addRoutes = [this](Routes& r) {
      addRoute(r, "POST", "/teste/registros", Access::Session, "", [this](Call& call) {
        json body = bodyOf(call.request);
        std::string valor = text(body, {.member = "valor", .name = "valor", .limit = 100});
        // The whole parsed body goes to runWrite together with the member name "chave". The tests
        // show what runWrite does with them: identical data replays the stored answer without
        // calling the lambda, other data gets 422 with kConflict, and a thrown Refusal records
        // nothing under the identifier.
        return runWrite(call, body, "chave", [&](Connection& db) {
          // Counted first, before the sleep and the insert, so refused attempts are counted too;
          // that is why the refusal test expects 2 after two refused sends.
          ++actions;
          // Long enough for the repeats of a test to arrive while this one is under way.
          std::this_thread::sleep_for(300ms);
          exec(db, "INSERT INTO registros_teste (valor) VALUES (?)", {valor});
          // Read on the same connection right after the insert, so the id is this insert's row.
          std::int64_t id = lastInsertId(db);
          // Thrown after the insert: the refusal must take the insert back with it.
          if (valor == "recusar") throw Refusal(422, "Valor recusado.");
          return jsonReply(201, {{"id", id}, {"valor", valor}});
        });
      });
      // Reads the table directly through a lease on the session's tenant, without runWrite, so the
      // tests can count rows whatever the write route did.
      addRoute(r, "GET", "/teste/registros", Access::Session, "", [](Call& call) {
        Lease db(*call.session->tenant);
        json rows = json::array();
        run(*db, "SELECT id, valor FROM registros_teste ORDER BY id", {},
            [&](const Row& row) { rows.push_back({{"id", row.integer(0)}, {"valor", row.text(1)}}); });
        return jsonReply(200, rows);
      });
    };
    return m;
  }
};

// Member order matters: writes is built before the immediately invoked lambda that initialises
// cloud calls writes.module(), and token needs cloud to be running already.
struct OperationsTest : ::testing::Test {
  SlowWrites writes;
  TestCloud cloud{[this] {
    CloudOptions o;
    o.extraModules.push_back(writes.module());
    return o;
  }()};
  // One admin login per test; send and rows both use this token.
  std::string token = cloud.login("admin", kDemoPassword);

  Answer send(const json& body) { return cloud.call("POST", "/teste/registros", body, token); }
  json rows() { return cloud.call("GET", "/teste/registros", std::nullopt, token).body; }
};

TEST_F(OperationsTest, SameRequestAgainGetsTheSameAnswerWithoutActing) {
  // The first write runs the action once; the repeat below is compared byte for byte with this
  // answer.
  Answer first = send({{"chave", "op-1"}, {"valor", "a"}});
  ASSERT_EQ(first.status, 201);
  // Same data, other member order and spacing.
  Answer again = httpCall(cloud.port(), "POST", "/teste/registros",
                          "{ \"valor\" : \"a\",\n \"chave\":\"op-1\" }", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(again.status, 201);
  // Equal raw bodies show that the stored answer was returned rather than a new one built, and
  // actions staying at 1 shows the insert did not run again.
  EXPECT_EQ(again.raw, first.raw);
  EXPECT_EQ(writes.actions, 1);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(OperationsTest, SameIdentifierWithOtherDataIsRefusedAndChangesNothing) {
  Answer first = send({{"chave", "op-2"}, {"valor", "a"}});
  ASSERT_EQ(first.status, 201);
  // Three ways of differing: another value, an extra member, and a missing member. Each one counts
  // as other data under the same identifier.
  for (const json& other : {json{{"chave", "op-2"}, {"valor", "b"}},
                            json{{"chave", "op-2"}, {"valor", "a"}, {"extra", 1}},
                            json{{"chave", "op-2"}}}) {
    Answer a = send(other);
    EXPECT_EQ(a.status, 422) << other.dump();
    EXPECT_EQ(a.detail(), kConflict);
  }
  // The identifier is the company's, not the route's: the same one on another write is refused.
  Answer elsewhere = cloud.call("POST", "/estrutura/unidades", json{{"chave", "op-2"}, {"nome", "X"}}, token);
  EXPECT_EQ(elsewhere.status, 422);
  // After the refusals the action still ran only once, the table holds just the first row, and the
  // original request still replays its first answer.
  EXPECT_EQ(writes.actions, 1);
  EXPECT_EQ(rows(), json::array({{{"id", 1}, {"valor", "a"}}}));
  EXPECT_EQ(send({{"chave", "op-2"}, {"valor", "a"}}).raw, first.raw);
}

TEST_F(OperationsTest, RepeatsArrivingDuringTheFirstWaitForItsAnswer) {
  constexpr int kSenders = 4;
  std::vector<Answer> answers(kSenders);
  // The barrier releases all four senders together, and the route's 300 ms sleep keeps the first
  // write under way while the others arrive.
  std::barrier start(kSenders);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i)
    senders.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = send({{"chave", "op-3"}, {"valor", "junto"}});
    });
  for (auto& t : senders) t.join();
  for (const Answer& a : answers) {
    EXPECT_EQ(a.status, 201) << a.raw;
    // Every sender, including those that arrived during the first write, gets exactly the first
    // write's answer.
    EXPECT_EQ(a.raw, answers[0].raw);
  }
  EXPECT_EQ(writes.actions, 1);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(OperationsTest, OtherDataArrivingDuringTheFirstIsRefusedOnceItEnds) {
  Answer first, second;
  std::thread a([&] { first = send({{"chave", "op-4"}, {"valor", "primeiro"}}); });
  // The 100 ms pause lets the first request enter its 300 ms action, so the second one arrives
  // while the first is still under way.
  std::this_thread::sleep_for(100ms);
  second = send({{"chave", "op-4"}, {"valor", "segundo"}});
  a.join();
  EXPECT_EQ(first.status, 201);
  // The second request is refused only after the first has ended, and its value never reaches the
  // table.
  EXPECT_EQ(second.status, 422);
  EXPECT_EQ(second.detail(), kConflict);
  EXPECT_EQ(rows(), json::array({{{"id", 1}, {"valor", "primeiro"}}}));
}

TEST_F(OperationsTest, ARefusedWriteKeepsNothingAndMayBeTriedAgain) {
  Answer refused = send({{"chave", "op-5"}, {"valor", "recusar"}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.detail(), "Valor recusado.");
  EXPECT_EQ(rows().size(), 0u);
  // Nothing was recorded under the identifier: the same request is carried out again.
  EXPECT_EQ(send({{"chave", "op-5"}, {"valor", "recusar"}}).status, 422);
  // Two actions: the refused first try stored no answer, so the identical second try ran the
  // action again instead of replaying.
  EXPECT_EQ(writes.actions, 2);
  // The same identifier with corrected data is accepted, because no data was ever recorded under
  // it.
  EXPECT_EQ(send({{"chave", "op-5"}, {"valor", "corrigido"}}).status, 201);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(OperationsTest, WithoutAnIdentifierEveryWriteActs) {
  EXPECT_EQ(send({{"valor", "a"}}).status, 201);
  // A null identifier is handled like a missing one, so both writes act.
  EXPECT_EQ(send({{"valor", "a"}, {"chave", nullptr}}).status, 201);
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(OperationsTest, MalformedIdentifiersAreRefused) {
  // A number, an empty string, a 201-character string and an array are each refused with 400
  // before the action runs, as actions stays at 0.
  for (const json& key : {json(123), json(""), json(std::string(201, 'k')), json::array({"a"})}) {
    Answer a = send({{"chave", key}, {"valor", "a"}});
    EXPECT_EQ(a.status, 400) << key.dump();
    EXPECT_EQ(a.detail(), kOperationKeyInvalid);
  }
  EXPECT_EQ(writes.actions, 0);
}

// Eight simultaneous creations of a unit on a shipped route with one identifier all receive the
// same 201 answer.
TEST(Operations, ConcurrentRepeatsOnAShippedRouteCreateOneRecord) {
  TestCloud cloud;
  std::string token = cloud.login("admin", kDemoPassword);
  constexpr int kSenders = 8;
  std::vector<Answer> answers(kSenders);
  std::barrier start(kSenders);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i)
    senders.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = cloud.call("POST", "/estrutura/unidades",
                              json{{"nome", "Loja Concorrida"}, {"chave", "op-unidade"}}, token);
    });
  for (auto& t : senders) t.join();
  for (const Answer& a : answers) {
    EXPECT_EQ(a.status, 201);
    EXPECT_EQ(a.raw, answers[0].raw);
  }
  Answer units = cloud.call("GET", "/unidades", std::nullopt, token);
  // The test checks that only one unit was created by expecting exactly three entries in the unit
  // list.
  EXPECT_EQ(units.body.size(), 3u);
}

}  // namespace
}  // namespace lumora::cloud::test
