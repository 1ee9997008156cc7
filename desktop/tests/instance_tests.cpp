// The real program: data folder, start-up log, single instance and the app window. These run
// the executable itself on the fixed local address, so ctest runs them alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#ifndef _WIN32
#include <csignal>
#include <unistd.h>
#endif

#include "host.hpp"
#include "process.hpp"
#include "test_server.hpp"

#ifdef _WIN32
#include "platform/launcher.hpp"
#include "platform/windows_text.hpp"
#endif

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

// A path as the host reads it from its environment: UTF-8 text.
std::string text(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

bool hostAnswers() {
  auto r = roundTrip(kLocalPort, "GET /desktop/status HTTP/1.1\r\nHost: 127.0.0.1:48765\r\n\r\n", 2s);
  return !r.ec && r.message.result_int() == 200;
}

#ifdef _WIN32
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}
#endif

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this run's own: two runs side by side (a check of a fresh clone while one
    // works on) must not remove each other's.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    root = fs::temp_directory_path() /
           ("lumora-instance-" + name + "-" + std::to_string(std::random_device{}()));
    fs::remove_all(root);
    // A user folder outside ASCII and with a space, as many are.
    home = root / u8"Jo\u00e3o Silva";
    fs::create_directories(home);
    fs::create_directories(root / "bin");
  }
  void TearDown() override {
    for (auto& p : started) killProcess(p);
#ifdef _WIN32
    restoreDefaultBrowser();
    // A started program may still be writing down its arguments.
    std::error_code ec;
    for (int i = 0; i < 40 && fs::remove_all(root, ec) == static_cast<std::uintmax_t>(-1); ++i)
      std::this_thread::sleep_for(50ms);
#else
    fs::remove_all(root);
#endif
  }

#ifdef _WIN32
  static constexpr const wchar_t* kHttpHandlerKey = L"Software\\Classes\\http\\shell\\open\\command";

  // Edge as the host looks for it: PROGRAMFILES\Microsoft\Edge\Application\msedge.exe.
  fs::path edge() { return root / "pf" / "Microsoft" / "Edge" / "Application" / "msedge.exe"; }
  void installAppBrowser() {
    fs::create_directories(edge().parent_path());
    fs::copy_file(LUMORA_FAKE_BROWSER_BINARY, edge());
  }
  std::string appBrowserArgs() { return readFile(edge().wstring() + L".args"); }
  std::string defaultBrowserArgs() { return readFile(root / "bin" / "default-browser.exe.args"); }
  // The system's default browser, reached through "cmd /c start": under wine, the http
  // handler of the wine prefix (its classes live in the machine's registry) is pointed at a
  // stand-in for the length of the test. Elsewhere the real default browser would open, so the
  // tests that need it are skipped.
  bool installDefaultBrowser() {
    if (!underWine()) return false;
    fs::copy_file(LUMORA_FAKE_BROWSER_BINARY, root / "bin" / "default-browser.exe");
    HKEY key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHttpHandlerKey, 0, nullptr, 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    wchar_t old[1024];
    DWORD size = sizeof old, type = 0;
    savedHandler.clear();
    if (::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
            ERROR_SUCCESS && type == REG_SZ)
      savedHandler.assign(old, size / sizeof(wchar_t) - 1);
    // A run that crashed may have left its stand-in registered: wine's own handler goes back.
    if (savedHandler.empty() || savedHandler.find(L"default-browser.exe") != std::wstring::npos)
      savedHandler = L"\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"";
    handlerSet = setHandler(key, L"\"" + (root / "bin" / "default-browser.exe").wstring() + L"\" \"%1\"");
    ::RegCloseKey(key);
    return handlerSet;
  }
  static bool setHandler(HKEY key, const std::wstring& command) {
    return ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  void restoreDefaultBrowser() {
    HKEY key;
    if (!handlerSet ||
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHttpHandlerKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
      return;
    setHandler(key, savedHandler);
    ::RegCloseKey(key);
  }
  bool handlerSet = false;
  std::wstring savedHandler;

  // What the host finds in a user's environment; the system folder is needed by any program.
  std::map<std::string, std::string> env() {
    return withSystem({{"USERPROFILE", text(home)},
                       {"PROGRAMFILES(X86)", text(root / "pf86")},
                       {"PROGRAMFILES", text(root / "pf")}});
  }
  static std::map<std::string, std::string> withSystem(std::map<std::string, std::string> e) {
    for (const char* name : {"SystemRoot", "windir"})
      if (auto v = environmentVariable(name)) e[name] = *v;
    return e;
  }
  std::map<std::string, std::string> withoutHome(std::map<std::string, std::string> e) {
    e.erase("USERPROFILE");
    return e;
  }
  std::map<std::string, std::string> withoutAppBrowser(std::map<std::string, std::string> e) {
    e.erase("PROGRAMFILES(X86)");
    e["PROGRAMFILES"] = text(root / "nowhere");
    return e;
  }
#else
  // A stand-in browser on PATH that writes down how it was started.
  void installBrowser(const std::string& name) {
    fs::path script = root / "bin" / name;
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (root / (name + ".args")).string()
                          << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string browserArgs(const std::string& name) { return readFile(root / (name + ".args")); }
  void installAppBrowser() { installBrowser("chromium"); }
  std::string appBrowserArgs() { return browserArgs("chromium"); }
  bool installDefaultBrowser() {
    installBrowser("xdg-open");
    return true;
  }
  std::string defaultBrowserArgs() { return browserArgs("xdg-open"); }

  std::map<std::string, std::string> env() {
    return {{"HOME", text(home)}, {"PATH", (root / "bin").string()}};
  }
  std::map<std::string, std::string> withoutHome(std::map<std::string, std::string> e) {
    e.erase("HOME");
    return e;
  }
  std::map<std::string, std::string> withoutAppBrowser(std::map<std::string, std::string> e) {
    fs::remove(root / "bin" / "chromium");
    return e;
  }
#endif
  Process& start(std::map<std::string, std::string> environment, fs::path cwd = {}) {
    started.push_back(startProcess(LUMORA_DESKTOP_BINARY, environment,
                                   text(cwd.empty() ? root : cwd)));
    return started.back();
  }

  fs::path root, home;
  std::deque<Process> started;  // stays in place as it grows: tests hold references
};

TEST_F(Instance, ServesLogsAndOpensTheAppWindowThenASecondStartOnlyOpensAWindow) {
  installAppBrowser();
  installDefaultBrowser();  // there, but not to be used while the app-mode browser is
  fs::path data = home / ".lumora";
  Process& first = start(env());
  ASSERT_TRUE(waitFor(hostAnswers)) << "the first start serves the local origin";
  ASSERT_TRUE(waitFor([&] { return !appBrowserArgs().empty(); }))
      << "the app window is opened shortly after the start";
  EXPECT_EQ(appBrowserArgs(), "--user-data-dir=" + text(data / "EdgeProfileV2") +
                                  "\n--app=http://127.0.0.1:48765/app/\n"
                                  "--start-maximized\n--no-first-run\n");
  EXPECT_TRUE(fs::is_directory(data / "EdgeProfileV2"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data / "startup.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  Process& second = start(env());
  EXPECT_EQ(waitProcess(second, 10s), 0) << "a second start exits, successfully";
  EXPECT_TRUE(waitFor([&] {
    std::string args = appBrowserArgs();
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
  EXPECT_EQ(defaultBrowserArgs(), "") << "the app-mode browser was found: no default browser";
}

TEST_F(Instance, PortHeldByAnotherProgramActsAsASecondInstance) {
  if (!installDefaultBrowser()) GTEST_SKIP() << "the default browser cannot be stood in for here";
  net::io_context ioc;
  tcp::acceptor squatter(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), kLocalPort));
  Process& p = start(env());
  EXPECT_EQ(waitProcess(p, 10s), 0);
  EXPECT_TRUE(waitFor([&] { return !defaultBrowserArgs().empty(); }));
  EXPECT_EQ(defaultBrowserArgs(), "http://127.0.0.1:48765/app/\n")
      << "without an app-mode browser, the default browser opens the address";
  std::string log = readFile(home / ".lumora" / "startup.log");
  EXPECT_NE(log.find("Inst\xC3\xA2ncia existente ou porta indispon\xC3\xADvel: "), std::string::npos);
}

TEST_F(Instance, DataFolderFallbacksAndAnUnwritableLogDoNotStopTheHost) {
  // No APPDATA and no home: the current folder holds the log and the profile.
  installAppBrowser();
  Process& bare = start(withoutHome(env()));
  ASSERT_TRUE(waitFor(hostAnswers));
  ASSERT_TRUE(waitFor([&] { return fs::is_directory(root / "EdgeProfileV2"); }));
  EXPECT_NE(readFile(root / "startup.log").find("Lumora Desktop 1.1.0"), std::string::npos);
  ASSERT_TRUE(waitFor([&] { return !appBrowserArgs().empty(); }));
  EXPECT_TRUE(appBrowserArgs().starts_with("--user-data-dir=" + text(root / "EdgeProfileV2") + "\n"))
      << "the profile's full path: " << appBrowserArgs();
  killProcess(bare);

  // APPDATA wins when set; a log that cannot be opened leaves the host serving regardless.
  if (!installDefaultBrowser()) GTEST_SKIP() << "the default browser cannot be stood in for here";
  fs::create_directories(root / "appdata" / "Lumora" / "startup.log");
  auto environment = withoutAppBrowser(env());
  environment["APPDATA"] = text(root / "appdata");
  Process& noLog = start(environment);
  EXPECT_TRUE(waitFor(hostAnswers)) << "no log and no app-mode browser: still serving";
  EXPECT_TRUE(waitFor([&] { return fs::is_directory(root / "appdata" / "Lumora" / "EdgeProfileV2"); }));
  EXPECT_FALSE(waitProcess(noLog, 0ms));
  EXPECT_TRUE(waitFor([&] { return defaultBrowserArgs() == "http://127.0.0.1:48765/app/\n"; }))
      << "no app-mode browser: the default browser opens the address";
}

#ifndef _WIN32
// A browser outlives the host that opened it. It must hold nothing of the host's: with the
// listening socket inherited, the port stays taken after the host ends, and the next start
// takes the second-instance path and opens a window on a port nobody answers.
TEST_F(Instance, TheAppWindowInheritsNoDescriptorOfTheHost) {
  fs::path script = root / "bin" / "chromium";
  fs::path pids = root / "browser.pids";
  std::ofstream(script) << "#!/bin/sh\necho $$ >> \"" << pids.string() << "\"\nexec /bin/sleep 60\n";
  fs::permissions(script, fs::perms::owner_all);
  auto browsers = [&] {
    std::vector<pid_t> out;
    std::istringstream in(readFile(pids));
    for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
  };
  struct EndBrowsers {
    std::function<std::vector<pid_t>()> list;
    ~EndBrowsers() {
      for (pid_t pid : list()) ::kill(pid, SIGKILL);
    }
  } endBrowsers{browsers};

  Process& first = start(env());
  ASSERT_TRUE(waitFor(hostAnswers));
  ASSERT_TRUE(waitFor([&] {
    auto list = browsers();
    std::error_code ec;
    return !list.empty() &&
           fs::read_symlink("/proc/" + std::to_string(list[0]) + "/exe", ec).filename() == "sleep";
  })) << "the stand-in browser runs";
  std::vector<std::string> extra;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(browsers()[0]) + "/fd"))
    if (std::stoi(entry.path().filename().string()) > 2)
      extra.push_back(entry.path().filename().string() + " -> " + fs::read_symlink(entry.path()).string());
  EXPECT_TRUE(extra.empty()) << "the browser got descriptors beyond its standard streams: "
                             << ::testing::PrintToString(extra);

  killProcess(first);
  Process& second = start(env());
  EXPECT_TRUE(waitFor(hostAnswers)) << "a start after the host ended serves again";
  EXPECT_FALSE(waitProcess(second, 0ms)) << "and is the serving instance, not a second one";
}
#endif

#ifndef _WIN32
// A user out of tasks leaves the host no thread beyond its first: it serves on that one, and
// says in the log that the app window could not be opened.
TEST_F(Instance, WithNoThreadToSpareTheHostServesOnItsFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the host as a user of its own";
  fs::permissions(root, fs::perms::all);
  fs::permissions(home, fs::perms::all);
  started.push_back(startProcessAs(LUMORA_DESKTOP_BINARY, env(), text(root), 48766, 1));
  EXPECT_TRUE(waitFor(hostAnswers));
  fs::path log = home / ".lumora" / "startup.log";
  EXPECT_NE(readFile(log).find("Janela do aplicativo n\xC3\xA3o aberta: "), std::string::npos)
      << readFile(log);
  EXPECT_FALSE(waitProcess(started.back(), 0ms)) << "the host is still running";
}
#endif

#ifndef _WIN32
// A connection the host has no descriptor left for is refused on its own: the host logs it,
// answers 503 and goes on serving. Run as a user of its own that may have only a few threads,
// with room for only a few more descriptors than the host holds once it serves.
TEST_F(Instance, AConnectionBeyondTheDescriptorLimitIsRefusedAndTheHostServesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the host as a user of its own";
  constexpr unsigned kUser = 48765;  // any number no account uses
  fs::permissions(root, fs::perms::all);
  fs::permissions(home, fs::perms::all);
  // The descriptors the host holds once it serves, counted on a first start without a limit.
  auto descriptorsOf = [](const Process& p) {
    std::string fds = "/proc/" + std::to_string(p.id) + "/fd";
    return std::distance(fs::directory_iterator(fds), fs::directory_iterator());
  };
  started.push_back(startProcessAs(LUMORA_DESKTOP_BINARY, env(), text(root), kUser, 4));
  ASSERT_TRUE(waitFor(hostAnswers));
  std::this_thread::sleep_for(1s);  // the app window's launch, and its descriptors, are over
  auto firstHeld = descriptorsOf(started.back());
  killProcess(started.back());
  auto limit = firstHeld + 4;
  started.push_back(startProcessAs(LUMORA_DESKTOP_BINARY, env(), text(root), kUser, 4,
                                   static_cast<unsigned>(limit)));
  Process& host = started.back();
  ASSERT_TRUE(waitFor(hostAnswers));
  std::this_thread::sleep_for(1s);
  // The second start may hold fewer than the first (a worker left without a thread when this
  // user's tasks ran short): the connections tried are counted from what it holds itself.
  auto held0 = descriptorsOf(host);
  std::string limits = readFile("/proc/" + std::to_string(host.id) + "/limits");

  // Connections kept open, each holding a descriptor, until one cannot have one any more.
  net::io_context ioc;
  std::vector<tcp::socket> held;
  std::string request = "GET /desktop/status HTTP/1.1\r\nHost: 127.0.0.1:48765\r\n\r\n";
  std::optional<http::response<http::string_body>> refused;
  for (auto i = held0; i < limit + 4 && !refused; ++i) {
    held.push_back(connectTo(ioc, kLocalPort));
    boost::system::error_code ec;
    net::write(held.back(), net::buffer(request), ec);
    ASSERT_FALSE(ec) << ec.message();
    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    http::read(held.back(), buffer, answer, ec);
    ASSERT_FALSE(ec) << "connection " << held.size() << ": " << ec.message();
    if (answer.result_int() != 200) refused = answer;
  }
  ASSERT_TRUE(refused) << "the descriptor limit was never reached: " << held.size()
                       << " connections held, " << firstHeld << " descriptors on the first start, "
                       << held0 << " on this one\n"
                       << limits;
  EXPECT_EQ(refused->result_int(), 503);
  EXPECT_EQ(refused->body(), "Service Unavailable\n");
  EXPECT_FALSE(refused->keep_alive());
  // The reserve is back once a connection is refused: the next one is refused the same way.
  auto again = roundTrip(kLocalPort, request, 2s);
  EXPECT_FALSE(again.ec) << again.ec.message();
  EXPECT_EQ(again.message.result_int(), 503);

  held.clear();
  EXPECT_TRUE(waitFor(hostAnswers)) << "once descriptors are free again, the host answers";
  EXPECT_FALSE(waitProcess(host, 0ms)) << "the host is still running";
  std::string log = readFile(home / ".lumora" / "startup.log");
  EXPECT_NE(log.find(" Conex\xC3\xA3o n\xC3\xA3o atendida: "), std::string::npos) << log;
}
#endif

#ifdef _WIN32
// The order of the launcher's attempts, with real processes: Edge where it exists and starts,
// then the command interpreter, then the URL protocol handler.
TEST_F(Instance, LauncherTriesEachWayInOrder) {
  auto standIn = [&](const std::string& name) {
    fs::copy_file(LUMORA_FAKE_BROWSER_BINARY, root / "bin" / name);
    return text(root / "bin" / name);
  };
  auto argsOf = [&](const std::string& name) { return readFile(root / "bin" / (name + ".args")); };
  std::string edge = standIn("edge.exe");
  std::string rundll = standIn("rundll.exe");
  std::string missing = text(root / "bin" / "missing.exe");
  std::string folder = text(root / "bin");  // there, but no program
  std::vector<Launch> fallbacks{{missing, {"/c", "start", "", "http://x/"}},
                                {rundll, {"url.dll,FileProtocolHandler", "http://x/"}}};

  EXPECT_EQ(startFirst({missing, folder, edge}, {"--a", "b c"}, fallbacks), "");
  EXPECT_TRUE(waitFor([&] { return argsOf("edge.exe") == "--a\nb c\n"; })) << argsOf("edge.exe");
  EXPECT_EQ(argsOf("rundll.exe"), "") << "Edge started: no fallback";

  EXPECT_EQ(startFirst({missing, folder}, {"--a"}, fallbacks), "");
  EXPECT_TRUE(waitFor([&] { return argsOf("rundll.exe") == "url.dll,FileProtocolHandler\nhttp://x/\n"; }))
      << "the command interpreter could not start: the protocol handler opens the address";

  std::string error = startFirst({missing}, {}, {{missing, {}}});
  EXPECT_TRUE(error.starts_with(missing + ": ")) << error;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(argsOf("edge.exe"), "--a\nb c\n") << "each way tried once";
}

// The shipped file itself: a windowed program (no console opens with it) that needs no library
// beyond those every Windows has, the C++ runtime and threads linked in.
TEST(Program, IsWindowedAndSelfContained) {
  HMODULE image = ::LoadLibraryExW(widen(LUMORA_DESKTOP_BINARY).c_str(), nullptr,
                                   DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_TRUE(image) << LUMORA_DESKTOP_BINARY;
  auto* base = reinterpret_cast<const BYTE*>(image);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  std::vector<std::string> libraries;
  const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       directory.VirtualAddress && entry->Name; ++entry) {
    std::string name(reinterpret_cast<const char*>(base + entry->Name));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    libraries.push_back(name);
  }
  ::FreeLibrary(image);
  std::vector<std::string> system{"kernel32.dll", "msvcrt.dll", "winhttp.dll", "ws2_32.dll",
                                  "mswsock.dll", "advapi32.dll", "user32.dll", "shell32.dll"};
  EXPECT_FALSE(libraries.empty());
  for (const auto& library : libraries)
    EXPECT_NE(std::find(system.begin(), system.end(), library), system.end())
        << library << " is not part of Windows";
}
#endif

}  // namespace
}  // namespace lumora::test
