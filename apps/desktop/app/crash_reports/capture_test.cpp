// Real crashes in child processes, read back and sent at the next start.

#include "apps/desktop/app/crash_reports/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "apps/desktop/app/crash_reports/crash_reports.h"
#include "apps/desktop/app/crash_reports/testing/loopback_ingest.h"
#include "tracker-core/json.h"
#include "tracker-core/log.h"
#include "tracker-core/testing/scoped_env.h"
#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::crash_reports {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr std::string_view KEY = "0123456789abcdef0123456789abcdef";

enum class Crash { Abort, Segfault, ExceptionInThread };
enum class Switch { Off, On };

[[noreturn]] void crash(Crash how) {
  switch (how) {
    case Crash::Abort:
      std::abort();
    case Crash::Segfault: {
      // Not null: a store through a null pointer may be compiled away.
      volatile std::uintptr_t unmapped = 16;
      *reinterpret_cast<volatile int*>(unmapped) = 1;
      break;
    }
    case Crash::ExceptionInThread: {
      std::thread worker([] {
        pthread_setname_np(pthread_self(), "worker");
        throw std::runtime_error("no such file: /home/alice/notes.txt");
      });
      worker.join();
      break;
    }
  }
  std::_Exit(0);
}

// Runs a program start in a child process that then crashes; the child's
// wait status.
int crash_child(const Options& options, Switch on, Crash how) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    tracker_core::log::set_stdout(false);
    ON.store(on == Switch::On);
    auto guard = start(options);
    crash(how);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

int killed_by(int status) { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

class CrashCapture : public ::testing::Test {
 protected:
  void SetUp() override { tracker_core::log::set_stdout(false); }
  void TearDown() override {
    ON.store(false);
    tracker_core::log::set_stdout(true);
  }

  fs::path reports_folder() const { return folder_.path() / "state" / "com.quorvane.desktop" / "crash-reports"; }
  Options options(int port = 1, std::optional<fs::path> ca = std::nullopt) const {
    return Options{.dsn = "https://" + std::string(KEY) + "@127.0.0.1:" + std::to_string(port) + "/42",
                   .folder = reports_folder(),
                   .trusted_ca = std::move(ca)};
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(reports_folder(), ec)) out.push_back(e.path());
    return out;
  }

  tracker_core::testing::TempFolder folder_;
};

TEST_F(CrashCapture, FatalSignalsAndEscapedExceptionsLeaveAPrivateReport) {
  struct Case {
    Crash how;
    int signal;
    std::string type;
    std::string value_start;
    std::string mechanism;
  } cases[] = {
      {Crash::Abort, SIGABRT, "SIGABRT", "Aborted", "signalhandler"},
#if !defined(__SANITIZE_ADDRESS__)
      // Under AddressSanitizer the sanitizer owns SIGSEGV and reports it itself.
      {Crash::Segfault, SIGSEGV, "SIGSEGV", "Segmentation fault at address 0x10", "signalhandler"},
#endif
      {Crash::ExceptionInThread, SIGABRT, "std::runtime_error", "no such file: /home/alice/notes.txt", "terminate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    fs::remove_all(reports_folder());
    EXPECT_EQ(killed_by(crash_child(options(), Switch::On, c.how)), c.signal) << "the process still ends as it would";

    ASSERT_THAT(files(), SizeIs(1));
    struct stat st {};
    ASSERT_EQ(::stat(files()[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(reports_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto pending = capture::read_pending(reports_folder());
    ASSERT_THAT(pending, SizeIs(1));
    ASSERT_TRUE(pending[0].report) << pending[0].report.error();
    const Report& r = *pending[0].report;
    EXPECT_THAT(r.event_id, SizeIs(32));
    EXPECT_EQ(r.level, Level::Fatal);
    EXPECT_EQ(r.release, "quorvane@1.0.27");
    EXPECT_EQ(r.environment, "production");
    ASSERT_THAT(r.exceptions, SizeIs(1));
    const Exception& e = r.exceptions[0];
    EXPECT_EQ(e.type, c.type);
    EXPECT_THAT(e.value, Optional(StartsWith(c.value_start)));
    EXPECT_EQ(e.mechanism, c.mechanism);
    ASSERT_TRUE(e.stacktrace);
    EXPECT_THAT(e.stacktrace->frames, Contains(Field(&Frame::package, Optional(HasSubstr("libc.so")))));
    if (c.how == Crash::Abort) {
      EXPECT_THAT(e.stacktrace->frames, Contains(Field(&Frame::function, Optional(std::string("abort")))));
    }
    ASSERT_THAT(r.threads, SizeIs(1));
    EXPECT_TRUE(r.threads[0].crashed);
    if (c.how == Crash::ExceptionInThread) {
      EXPECT_EQ(r.threads[0].name, "worker");
    }
    EXPECT_TRUE(std::holds_alternative<DeviceContext>(r.contexts.at("device")));
  }
}

TEST_F(CrashCapture, NothingIsKeptWithTheSwitchOffOrWithoutAnAddress) {
  EXPECT_EQ(killed_by(crash_child(options(), Switch::Off, Crash::Abort)), SIGABRT);
  EXPECT_THAT(files(), IsEmpty());

  Options no_address = options();
  no_address.dsn.clear();
  EXPECT_EQ(killed_by(crash_child(no_address, Switch::On, Crash::Abort)), SIGABRT);
  EXPECT_THAT(files(), IsEmpty());
  const auto guard = start(no_address);
  EXPECT_FALSE(guard.capturing());
  EXPECT_EQ(send_pending(guard).sent, 0u);
}

TEST_F(CrashCapture, ReportOfARealCrashReachesTheIngestAtTheNextStart) {
  ASSERT_EQ(killed_by(crash_child(options(), Switch::On, Crash::Abort)), SIGABRT);
  ASSERT_THAT(files(), SizeIs(1));
  const std::string event_id = files()[0].stem().string();

  testing::LoopbackIngest ingest(folder_.path());
  ON.store(true);
  const auto guard = start(options(ingest.port(), ingest.ca_file()));
  ASSERT_TRUE(guard.capturing());
  const SendOutcome outcome = send_pending(guard);
  EXPECT_EQ(outcome.sent, 1u);
  EXPECT_THAT(files(), IsEmpty());

  const auto received = ingest.received();
  ASSERT_THAT(received, SizeIs(1));
  const auto& request = received[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/42/envelope/");
  EXPECT_EQ(request.headers.find("content-type")->second, "application/x-sentry-envelope");
  const std::string auth = request.headers.find("x-sentry-auth")->second;
  EXPECT_THAT(auth, HasSubstr("sentry_version=7"));
  EXPECT_THAT(auth, HasSubstr("sentry_key=" + std::string(KEY)));

  const std::string& body = request.body;
  const auto first = body.find('\n');
  const auto second = body.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos);
  tracker_core::json::Document header_doc, event_doc;
  const auto header = header_doc.parse(body.substr(0, first));
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)["event_id"].get_string().value(), event_id);
  const auto event = event_doc.parse(body.substr(second + 1));
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["event_id"].get_string().value(), event_id);
  EXPECT_EQ((*event)["release"].get_string().value(), "quorvane@1.0.27");
  EXPECT_EQ((*event)["environment"].get_string().value(), "production");
  EXPECT_EQ((*event)["exception"]["values"].at(0)["type"].get_string().value(), "SIGABRT");

  EXPECT_EQ(send_pending(guard).sent, 0u) << "a sent report is not sent again";
  EXPECT_THAT(ingest.received(), SizeIs(1));
}

TEST_F(CrashCapture, UnsentReportsWaitOnlyWhenTheServiceMayTakeThemLater) {
  // ExtraCaSwitch: the ingest's authority named by QUORVANE_EXTRA_CA, as for the API.
  enum class Trust { IngestCa, ExtraCaSwitch, SystemOnly };
  struct Case {
    Switch on;
    int status;  // 0: nothing listens
    Trust trust;
    std::size_t sent, dropped, kept;
  } cases[] = {
      {Switch::On, 503, Trust::IngestCa, 0, 0, 1},
      {Switch::On, 429, Trust::IngestCa, 0, 0, 1},
      {Switch::On, 0, Trust::IngestCa, 0, 0, 1},
      // The certificate is checked: one no known authority signed fails.
      {Switch::On, 200, Trust::SystemOnly, 0, 0, 1},
      {Switch::On, 200, Trust::ExtraCaSwitch, 1, 0, 0},
      {Switch::On, 400, Trust::IngestCa, 0, 1, 0},
      {Switch::Off, 200, Trust::IngestCa, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fs::remove_all(reports_folder());
    ASSERT_EQ(killed_by(crash_child(options(), Switch::On, Crash::Abort)), SIGABRT);

    auto ingest = std::make_unique<testing::LoopbackIngest>(folder_.path());
    ingest->answer_with(c.status);
    const int port = ingest->port();
    const auto ca = c.trust == Trust::IngestCa ? std::optional(ingest->ca_file()) : std::nullopt;
    if (c.status == 0) ingest.reset();
    tracker_core::testing::ScopedEnv env;
    env.set("QUORVANE_EXTRA_CA", c.trust == Trust::ExtraCaSwitch ? ingest->ca_file().c_str() : nullptr);

    ON.store(c.on == Switch::On);
    const auto guard = start(options(port, ca));
    const SendOutcome outcome = send_pending(guard);
    EXPECT_EQ(outcome.sent, c.sent);
    EXPECT_EQ(outcome.dropped, c.dropped);
    EXPECT_EQ(outcome.kept, c.kept);
    EXPECT_THAT(files(), SizeIs(c.kept));
    if (ingest && (c.on == Switch::Off || c.trust == Trust::SystemOnly)) {
      EXPECT_THAT(ingest->received(), IsEmpty());
    }
  }
}

TEST_F(CrashCapture, FolderKeepsOnlyWholeReportsAndTheNewestFew) {
  fs::create_directories(reports_folder());
  const auto now = fs::file_time_type::clock::now();
  for (std::size_t i = 0; i < capture::MAX_PENDING + 2; ++i) {
    const fs::path p = reports_folder() / ("report-" + std::to_string(i) + ".crash");
    std::ofstream(p) << "quorvane-crash 1\nevent e" << i << "\ntime_ms " << i << "\nsignal 6\n";
    fs::last_write_time(p, now - std::chrono::minutes(100 - i));
  }
  std::ofstream(reports_folder() / "half.crash.part") << "quorvane-crash 1\n";

  const auto pending = capture::read_pending(reports_folder());
  ASSERT_THAT(pending, SizeIs(capture::MAX_PENDING));
  ASSERT_TRUE(pending.front().report);
  EXPECT_EQ(pending.front().report->event_id, "e2") << "the two oldest went";
  EXPECT_EQ(pending.back().report->event_id, "e" + std::to_string(capture::MAX_PENDING + 1));
  EXPECT_THAT(files(), SizeIs(capture::MAX_PENDING)) << "the half-written file is gone too";

  fs::remove_all(reports_folder());
  fs::create_directories(reports_folder());
  std::ofstream(reports_folder() / "cut.crash") << "quorvane-crash 1\nevent only\n";
  std::ofstream(reports_folder() / "other.crash") << "something else\n";
  for (const auto& p : capture::read_pending(reports_folder())) EXPECT_FALSE(p.report) << p.file;
}

}  // namespace
}  // namespace quorvane_lib::crash_reports
