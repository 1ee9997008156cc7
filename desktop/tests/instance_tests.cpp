// The real program: data folder, start-up log, single instance and the app window. These run
// the executable itself on the fixed local address, so ctest runs them alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host.hpp"
#include "process.hpp"
#include "test_server.hpp"

namespace lumora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return done();
}

bool hostAnswers() {
  auto r = roundTrip(kLocalPort, "GET /desktop/status HTTP/1.1\r\nHost: 127.0.0.1:48765\r\n\r\n", 2s);
  return !r.ec && r.message.result_int() == 200;
}

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("lumora-instance-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "bin");
  }
  void TearDown() override {
    for (auto& p : started) killProcess(p);
    fs::remove_all(root);
  }

  // A stand-in browser on PATH that writes down how it was started.
  void installBrowser(const std::string& name) {
    fs::path script = root / "bin" / name;
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (root / (name + ".args")).string()
                          << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string browserArgs(const std::string& name) { return readFile(root / (name + ".args")); }

  std::map<std::string, std::string> env() {
    return {{"HOME", (root / "home").string()}, {"PATH", (root / "bin").string()}};
  }
  Process& start(std::map<std::string, std::string> environment, fs::path cwd = {}) {
    started.push_back(startProcess(LUMORA_DESKTOP_BINARY, environment,
                                   (cwd.empty() ? root : cwd).string()));
    return started.back();
  }

  fs::path root;
  std::vector<Process> started;
};

TEST_F(Instance, ServesLogsAndOpensTheAppWindowThenASecondStartOnlyOpensAWindow) {
  installBrowser("chromium");
  fs::path data = root / "home" / ".lumora";
  Process& first = start(env());
  ASSERT_TRUE(waitFor(hostAnswers)) << "the first start serves the local origin";
  ASSERT_TRUE(waitFor([&] { return !browserArgs("chromium").empty(); }))
      << "the app window is opened shortly after the start";
  EXPECT_EQ(browserArgs("chromium"), "--user-data-dir=" + (data / "EdgeProfileV2").string() +
                                         "\n--app=http://127.0.0.1:48765/app/\n"
                                         "--start-maximized\n--no-first-run\n");
  EXPECT_TRUE(fs::is_directory(data / "EdgeProfileV2"));
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data / "startup.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  Process& second = start(env());
  EXPECT_EQ(waitProcess(second, 10s), 0) << "a second start exits, successfully";
  EXPECT_TRUE(waitFor([&] {
    std::string args = browserArgs("chromium");
    return std::count(args.begin(), args.end(), '\n') == 8;
  })) << "and opens another window on the running host";

  std::string log = readFile(data / "startup.log");
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");
  std::vector<std::string> messages;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    messages.push_back((*it)[1]);
  ASSERT_EQ(messages.size(), 3u) << log;
  EXPECT_EQ(messages[0], "Lumora Desktop 1.1.0");
  EXPECT_EQ(messages[1], "Lumora Desktop 1.1.0");
  EXPECT_TRUE(messages[2].starts_with("Inst\xC3\xA2ncia existente ou porta indispon\xC3\xADvel: "))
      << messages[2];

  EXPECT_FALSE(waitProcess(first, 0ms)) << "the first instance keeps serving";
  EXPECT_TRUE(hostAnswers());
}

TEST_F(Instance, PortHeldByAnotherProgramActsAsASecondInstance) {
  installBrowser("xdg-open");
  net::io_context ioc;
  tcp::acceptor squatter(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), kLocalPort));
  Process& p = start(env());
  EXPECT_EQ(waitProcess(p, 10s), 0);
  EXPECT_EQ(browserArgs("xdg-open"), "http://127.0.0.1:48765/app/\n")
      << "without an app-mode browser, the default browser opens the address";
  std::string log = readFile(root / "home" / ".lumora" / "startup.log");
  EXPECT_NE(log.find("Inst\xC3\xA2ncia existente ou porta indispon\xC3\xADvel: "), std::string::npos);
}

TEST_F(Instance, DataFolderFallbacksAndAnUnwritableLogDoNotStopTheHost) {
  // No APPDATA and no home: the current folder holds the log and the profile.
  installBrowser("chromium");
  Process& bare = start({{"PATH", (root / "bin").string()}});
  ASSERT_TRUE(waitFor(hostAnswers));
  ASSERT_TRUE(waitFor([&] { return fs::is_directory(root / "EdgeProfileV2"); }));
  EXPECT_NE(readFile(root / "startup.log").find("Lumora Desktop 1.1.0"), std::string::npos);
  killProcess(bare);

  // APPDATA wins when set; a log that cannot be opened leaves the host serving regardless.
  fs::create_directories(root / "appdata" / "Lumora" / "startup.log");
  auto environment = env();
  environment["APPDATA"] = (root / "appdata").string();
  environment["PATH"] = "/nonexistent";
  Process& noLog = start(environment);
  EXPECT_TRUE(waitFor(hostAnswers)) << "no log and no browser: still serving";
  EXPECT_TRUE(waitFor([&] { return fs::is_directory(root / "appdata" / "Lumora" / "EdgeProfileV2"); }));
  EXPECT_FALSE(waitProcess(noLog, 0ms));
}

}  // namespace
}  // namespace lumora::test
