#pragma once
// The distribution's browsers for tests and benchmarks: the command that
// opens an address in a window of a profile of the test's own, which makes
// no connection beyond loopback, and striped pages on a loopback server
// that every host name reaches.

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tracker_macos::linux_system::testing {

inline constexpr const char* CHROMIUM = "/usr/bin/chromium";
inline constexpr const char* FIREFOX = "/usr/bin/firefox-esr";

inline constexpr const char* PRIVATE_HOST = "private.example";
inline constexpr const char* OPEN_HOST = "open.example";
// A site whose pages come slowly.
inline constexpr const char* SLOW_HOST = "slow.example";

// Pages of black and white stripes 4 points wide on 127.0.0.1 at a port of
// their own, which no pixelated block keeps: level ones on OPEN_HOST,
// upright ones under any other host name. A page goes to the host the test
// wants shown as soon as it learns of it.
class StripedPages {
 public:
  StripedPages() {
    server_.Get("/", [](const httplib::Request& req, httplib::Response& res) {
      const std::string host = req.get_header_value("Host");
      const bool open = host.substr(0, host.find(':')) == OPEN_HOST;
      res.set_content(std::string("<!doctype html><title>") + (open ? "Weekly plan" : "Quarterly numbers") +
                          "</title><body style=\"margin:0;height:100vh;background:repeating-linear-gradient(" +
                          (open ? "180deg" : "90deg") +
                          ",#000 0 4px,#fff 4px 8px)\"><script>"
                          "setInterval(async () => {"
                          "  try {"
                          "    const want = await (await fetch('/want')).text();"
                          "    if (want && want !== location.hostname)"
                          "      location.href = 'http://' + want + ':' + location.port + '/';"
                          "  } catch (e) {}"
                          "}, 100);"
                          "</script></body>",
                      "text/html");
    });
    server_.Get("/want", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(want_, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StripedPages() {
    server_.stop();
    thread_.join();
  }
  StripedPages(const StripedPages&) = delete;
  StripedPages& operator=(const StripedPages&) = delete;

  // The page under that host name.
  std::string address(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + "/";
  }
  // Sends every page to that host; none stays where it is.
  void want(const std::string& host) {
    std::lock_guard lock(mutex_);
    want_ = host;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::string want_;
};

// Chromium resolves every host name to loopback.
inline std::vector<std::string> chromium_command(const std::filesystem::path& profile, const std::string& address,
                                                 int left = 0, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args{CHROMIUM,
                                "--no-sandbox",
                                "--user-data-dir=" + profile.string(),
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                // Else it asks the keyring for a password, in a window of its own.
                                "--password-store=basic",
                                "--host-resolver-rules=MAP * 127.0.0.1",
                                "--window-position=" + std::to_string(left) + ",0",
                                "--window-size=480,700"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(address);
  return args;
}

// Firefox finds the test's hosts on loopback and sends everything else to a
// proxy that is not there, so nothing leaves the machine.
inline std::vector<std::string> firefox_command(const std::filesystem::path& profile, const std::string& address) {
  std::filesystem::create_directories(profile);
  std::ofstream prefs(profile / "user.js");
  prefs << R"(user_pref("network.dns.localDomains", "open.example,private.example,slow.example");
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.no_proxies_on", "open.example,private.example,slow.example");
user_pref("dom.security.https_first", false);
user_pref("browser.fixup.alternate.enabled", false);
user_pref("network.trr.mode", 5);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("app.update.disabledForTesting", true);
user_pref("app.normandy.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("extensions.update.enabled", false);
)";
  return {FIREFOX, "--no-remote", "--new-instance", "--profile", profile.string(), "-width", "480", "-height", "700",
          address};
}

// One row a browser.
struct Browser {
  const char* name;
  const char* program;
  std::vector<std::string> (*command)(const std::filesystem::path& profile, const std::string& address);
};

inline void PrintTo(const Browser& browser, std::ostream* out) { *out << browser.name; }

inline constexpr Browser BROWSERS[] = {
    {"Chromium", CHROMIUM, [](const std::filesystem::path& p, const std::string& a) { return chromium_command(p, a); }},
    {"Firefox", FIREFOX, firefox_command},
};

}  // namespace tracker_macos::linux_system::testing
