// The program itself: options, environment, what it prints, and stopping on a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support.hpp"

// The test's own environment, copied into each child by launch.
extern char** environ;

namespace lumora::cloud::test {
namespace {

// Owns a child process and the read end of its standard output. Once the child is reaped, pid is
// set to -1 so the destructor does not kill or wait a second time.
struct Program {
  pid_t pid = -1;
  int out = -1;  // its standard output
  std::string printed;

  // A child still running is killed and reaped, so a failed assertion leaves no process behind.
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }

  // Reads what it prints until text appears, the output ends, or the time is up.
  bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // Text already in printed returns true at once; otherwise each poll waits only for the time
    // that is left.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (printed.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // A poll timeout or error ends the wait with false.
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      ssize_t n = ::read(out, buffer, sizeof buffer);
      // A read of 0 means every writer has closed the pipe, usually because the child exited, so
      // no more text can arrive.
      if (n <= 0) return printed.find(text) != std::string::npos;
      printed.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends SIGTERM and returns the exit status, with everything it printed read.
  int stop() {
    ::kill(pid, SIGTERM);
    // A byte the output is not expected to contain, so this reads until the end of output or 20
    // seconds.
    waitFor("\x01", std::chrono::seconds(20));  // reads to the end of its output
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // A child ended by a signal gives -1, so an expected 0 means it handled SIGTERM and exited by
    // itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Returns 0 until the listening line has been read, so callers first wait for "ouvindo em". Port
  // 0 in --listen lets the program pick a port, and this reads the one it chose.
  unsigned short port() const {
    std::smatch m;
    static const std::regex listening(R"(ouvindo em http://127\.0\.0\.1:(\d+))");
    if (!std::regex_search(printed, m, listening)) return 0;
    return static_cast<unsigned short>(std::stoi(m[1]));
  }
};

Program launch(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // Inherited LUMORA_ variables are dropped, so only extraEnv can set them for the child.
    if (entry.starts_with("LUMORA_")) continue;
    env.emplace_back(entry);
  }
  for (const auto& e : extraEnv) env.push_back(e);
  args.insert(args.begin(), LUMORA_CLOUD_BINARY);
  // argv and envp point into args and env, which stay alive until execve runs in the child.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  // With O_CLOEXEC, the child loses its copies of both ends on exec except for the one dup2 makes
  // its stdout. The parent closes its write end, so a read sees end of file once the child exits.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  Program p;
  p.pid = ::fork();
  // In the child, stdout goes to the pipe and stderr to /dev/null; 127 is the exit status if
  // execve fails.
  if (p.pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  p.out = pipeFds[0];
  return p;
}

// Removed however the test ends.
struct TempDir {
  // Created on construction and deleted by the destructor, even when an assertion returns early.
  std::string path = makeTempDir();
  ~TempDir() { removeTree(path); }
};

TEST(Program, PrintsAMadeUpDemoPasswordOnceAndKeepsItsData) {
  TempDir tmp;
  std::string data = tmp.path + "/dados";
  std::string password;
  {
    Program p = launch({"--listen", "127.0.0.1:0", "--data-dir", data});
    ASSERT_TRUE(p.waitFor("ouvindo em")) << p.printed;
    ASSERT_TRUE(p.waitFor("não será mostrada de novo")) << p.printed;
    std::smatch m;
    // The generated password is whatever non-space text follows "Senha: " on the start-up line.
    ASSERT_TRUE(std::regex_search(p.printed, m, std::regex(R"(Usuário: admin  Senha: (\S+))"))) << p.printed;
    password = m[1];
    Answer a = httpCall(p.port(), "POST", "/auth/login", json{{"usuario", "admin"}, {"senha", password}}.dump());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(p.stop(), 0);
    EXPECT_NE(p.printed.find("encerrado"), std::string::npos);
  }
  {
    // A setting given later changes nothing: the company exists already.
    Program p = launch({"--listen", "127.0.0.1:0", "--data-dir", data}, {"LUMORA_DEMO_PASSWORD=outra-senha-123"});
    // The second start finds the company and keeps its first password; the new variable is
    // ignored.
    ASSERT_TRUE(p.waitFor("ouvindo em")) << p.printed;
    Answer a = httpCall(p.port(), "POST", "/auth/login", json{{"usuario", "admin"}, {"senha", password}}.dump());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(p.stop(), 0);
    // Neither "Senha" nor the first password is printed again.
    EXPECT_EQ(p.printed.find("Senha"), std::string::npos) << p.printed;
    EXPECT_EQ(p.printed.find(password), std::string::npos);
  }
}

TEST(Program, TakesTheDemoPasswordAndProvisioningKeyFromTheEnvironment) {
  TempDir tmp;
  Program p = launch({"--listen", "127.0.0.1:0", "--data-dir", tmp.path + "/dados"},
                     {"LUMORA_DEMO_PASSWORD=senha-do-ambiente", std::string("LUMORA_PROVISION_KEY=") + kProvisionKey});
  ASSERT_TRUE(p.waitFor("habilitada")) << p.printed;
  // The output names the variable the password came from but never prints the password itself.
  EXPECT_NE(p.printed.find("a de LUMORA_DEMO_PASSWORD"), std::string::npos);
  EXPECT_EQ(p.printed.find("senha-do-ambiente"), std::string::npos);
  Answer made = httpCall(p.port(), "POST", "/operador/empresas",
                         json{{"usuario_admin", "teste@bin"}, {"senha_admin", "senha-teste"}}.dump(),
                         {{"X-Lumora-Provision-Key", kProvisionKey}});
  EXPECT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(p.stop(), 0);
}

// The clock file sets the time the server reports. It is re-read on each request, and a missing
// file means the real clock.
TEST(Program, TakesItsClockFromTheClockFileWhileItHoldsAnInstant) {
  TempDir tmp;
  std::string clock = tmp.path + "/relogio";
  Program p = launch({"--listen", "127.0.0.1:0", "--data-dir", tmp.path + "/dados", "--clock-file", clock},
                     {"LUMORA_DEMO_PASSWORD=senha-do-relogio"});
  ASSERT_TRUE(p.waitFor("ouvindo em")) << p.printed;
  Answer login = httpCall(p.port(), "POST", "/auth/login", json{{"usuario", "admin"}, {"senha", "senha-do-relogio"}}.dump());
  ASSERT_EQ(login.status, 200) << login.raw;
  Headers auth = {{"Authorization", "Bearer " + login.body["access_token"].get<std::string>()}};
  auto stamp = [&] {
    return httpCall(p.port(), "GET", "/notificacoes/resumo?unidade_id=1", "", auth).body.value("atualizado_em", "");
  };
  std::ofstream(clock) << "2026-03-10T23:30:00-03:00\n";
  // 23:30 at -03:00 is 02:30 UTC on the following day.
  EXPECT_EQ(stamp(), "2026-03-11T02:30:00Z");
  std::ofstream(clock) << "2030-01-01T00:00:00Z";
  EXPECT_EQ(stamp(), "2030-01-01T00:00:00Z");  // read again on each use; the session stays
  // With the file gone, the stamp is neither of the two instants written before.
  std::remove(clock.c_str());
  std::string real = stamp();
  EXPECT_NE(real, "2030-01-01T00:00:00Z");
  EXPECT_NE(real, "2026-03-11T02:30:00Z");
  EXPECT_EQ(p.stop(), 0);
}

// Each case waits for exit with no time limit, so every case depends on the program refusing at
// start-up rather than starting to serve.
TEST(Program, RefusesUnusableSettings) {
  TempDir tmp;
  const std::string& dir = tmp.path;
  {
    // A one-word key file, which the provisioning case must treat as too short.
    std::ofstream(dir + "/curta") << "curta\n";
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* why;
  } cases[] = {
      {{"--listen", "127.0.0.1"}, {}, "no port"},
      {{"--listen", "127.0.0.1:70000"}, {}, "port out of range"},
      {{"--porta", "1"}, {}, "unknown option"},
      {{"--data-dir"}, {}, "missing value"},
      {{"--data-dir", dir + "/e", "--clock-file"}, {}, "clock file without a name"},
      {{"--token-lifetime", "dez"}, {}, "lifetime not a number"},
      {{"--provision-key-file", dir + "/curta", "--data-dir", dir + "/a"}, {}, "short key file"},
      {{"--provision-key-file", dir + "/nao-existe", "--data-dir", dir + "/b"}, {}, "missing key file"},
      {{"--data-dir", dir + "/c"}, {"LUMORA_PROVISION_KEY=curta"}, "short key"},
      {{"--data-dir", dir + "/d"}, {"LUMORA_DEMO_PASSWORD=curta"}, "short demo password"},
  };
  for (const Case& c : cases) {
    Program p = launch(c.args, c.env);
    int status = 0;
    ::waitpid(p.pid, &status, 0);
    p.pid = -1;
    // Refusal means a normal exit with a non-zero status, not a crash by signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.why;
  }
}

}  // namespace
}  // namespace lumora::cloud::test
