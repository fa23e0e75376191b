#include "apps/desktop/app/crash_reports/capture.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <typeinfo>

#include "apps/desktop/app/crash_reports/crash_reports.h"

namespace quorvane_lib::crash_reports::capture {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MAGIC = "quorvane-crash 1";
constexpr std::string_view SUFFIX = ".crash";
constexpr std::string_view PART_SUFFIX = ".crash.part";
constexpr std::uintmax_t MAX_FILE_BYTES = 1 << 20;

constexpr std::array<int, 6> SIGNALS = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS};
constexpr std::size_t MAX_FRAMES = 128;

// Everything the handler needs, prepared by install. Fixed buffers: the
// handler allocates nothing.
struct Prepared {
  char part_path[4096];
  char final_path[4096];
  char event_id[64];
  char release[128];
  char environment[64];
  char kernel[sizeof(utsname::release)];
  char arch[sizeof(utsname::machine)];
  std::array<struct sigaction, SIGNALS.size()> previous;
  std::terminate_handler previous_terminate;
  bool own_stack;
};

Prepared prepared;
std::atomic<bool> installed{false};
// The thread writing the report; 0 while none is.
std::atomic<long> writer{0};
void* frames[MAX_FRAMES];
alignas(16) char alt_stack[64 * 1024];

// Filled by the terminate handler just before it aborts.
std::atomic<bool> terminating{false};
char terminate_type[512];
char terminate_what[4096];

bool copy_text(char* out, std::size_t size, std::string_view text) {
  if (text.size() >= size) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

void copy_truncated(char* out, std::size_t size, const char* text) {
  std::size_t n = 0;
  for (; text && text[n] && n + 1 < size; ++n) out[n] = text[n];
  out[n] = '\0';
}

// ---- Writing, inside the signal handler: system calls and stack only.

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  void raw(const char* data, std::size_t len) {
    while (len > 0) {
      const ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      len -= static_cast<std::size_t>(n);
    }
  }
  void text(const char* s) { raw(s, ::strlen(s)); }
  void unsigned_number(unsigned long long v, unsigned base = 10) {
    char buf[32];
    std::size_t i = sizeof buf;
    do {
      buf[--i] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0);
    raw(buf + i, sizeof buf - i);
  }
  void number(long long v) {
    if (v < 0) {
      raw("-", 1);
      unsigned_number(0ULL - static_cast<unsigned long long>(v));
    } else {
      unsigned_number(static_cast<unsigned long long>(v));
    }
  }
  // Line breaks and backslashes escaped, so every value stays on its line.
  void escaped(const char* s) {
    for (; *s; ++s) {
      if (*s == '\\')
        raw("\\\\", 2);
      else if (*s == '\n')
        raw("\\n", 2);
      else if (*s == '\r')
        raw("\\r", 2);
      else
        raw(s, 1);
    }
  }
  void field(const char* key, const char* value) {
    text(key);
    raw(" ", 1);
    escaped(value);
    raw("\n", 1);
  }
  void number_field(const char* key, long long value) {
    text(key);
    raw(" ", 1);
    number(value);
    raw("\n", 1);
  }

 private:
  int fd_;
};

std::uintptr_t interrupted_pc(void* context) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

bool has_fault_address(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

void write_report(int sig, siginfo_t* info, void* context, long tid) {
  const int fd = ::open(prepared.part_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Writer w(fd);
  w.text(MAGIC.data());
  w.raw("\n", 1);
  w.field("event", prepared.event_id);
  w.field("release", prepared.release);
  w.field("environment", prepared.environment);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  w.number_field("time_ms", static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
  w.number_field("signal", sig);
  if (info) {
    w.number_field("code", info->si_code);
    // Only a fault the kernel raised has an address; a sent signal has a sender there.
    if (has_fault_address(sig) && info->si_code > 0) {
      w.text("address 0x");
      w.unsigned_number(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
      w.raw("\n", 1);
    }
  }
  w.number_field("thread", tid);
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name) == 0) w.field("thread_name", name);
  w.field("kernel", prepared.kernel);
  w.field("arch", prepared.arch);
  if (terminating.load(std::memory_order_acquire)) {
    w.field("terminate_type", terminate_type);
    w.field("terminate_what", terminate_what);
  }

  // Frames start at the interrupted code, not in this handler.
  const int count = ::backtrace(frames, static_cast<int>(MAX_FRAMES));
  int first = 0;
  if (const std::uintptr_t pc = interrupted_pc(context); pc != 0) {
    for (int i = 0; i < count; ++i) {
      if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
        first = i;
        break;
      }
    }
  }
  for (int i = first; i < count; ++i) {
    w.text("frame ");
    ::backtrace_symbols_fd(&frames[i], 1, fd);  // writes its own line end
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(prepared.part_path, prepared.final_path);
}

std::size_t signal_slot(int sig) {
  for (std::size_t i = 0; i < SIGNALS.size(); ++i)
    if (SIGNALS[i] == sig) return i;
  return 0;
}

void on_signal(int sig, siginfo_t* info, void* context) {
  const long tid = ::syscall(SYS_gettid);
  long expected = 0;
  if (!writer.compare_exchange_strong(expected, tid)) {
    if (expected != tid) {
      // Another thread is writing the report and will end the process.
      for (;;) ::pause();
    }
    // A fault inside the handler itself: give up on the report.
  } else if (ON.load(std::memory_order_relaxed)) {
    write_report(sig, info, context, tid);
  }
  // End the process the way it would have ended without us: the earlier
  // action runs when this handler returns.
  ::sigaction(sig, &prepared.previous[signal_slot(sig)], nullptr);
  if (prepared.previous[signal_slot(sig)].sa_handler == SIG_IGN) ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Notes what escaped before the usual terminate handler reports it and aborts.
[[noreturn]] void on_terminate() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      copy_truncated(terminate_type, sizeof terminate_type, typeid(e).name());
      copy_truncated(terminate_what, sizeof terminate_what, e.what());
    } catch (...) {
      const std::type_info* type = abi::__cxa_current_exception_type();
      copy_truncated(terminate_type, sizeof terminate_type, type ? type->name() : "");
      terminate_what[0] = '\0';
    }
  } else {
    terminate_type[0] = '\0';
    copy_truncated(terminate_what, sizeof terminate_what, "terminate called without an active exception");
  }
  terminating.store(true, std::memory_order_release);
  if (prepared.previous_terminate) prepared.previous_terminate();
  std::abort();
}

// ---- Reading, in a later run.

std::string unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    const char next = v[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_hex(std::string_view text) {
  if (!text.starts_with("0x")) return std::nullopt;
  return parse_number<std::uint64_t>(text.substr(2), 16);
}

std::string demangle(const std::string& name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !readable) return name;
  std::string out(readable);
  std::free(readable);
  return out;
}

// One line of the C library's frame form: "file(symbol+0x1f)[0x55d4b0f0a1b9]",
// where the symbol or the whole parenthesis may be missing.
Frame parse_frame(std::string_view line) {
  Frame frame;
  if (const auto open = line.rfind('['); open != std::string_view::npos && line.ends_with(']')) {
    frame.instruction_addr = parse_hex(line.substr(open + 1, line.size() - open - 2));
    line = line.substr(0, open);
    while (line.ends_with(' ')) line.remove_suffix(1);
  }
  std::string_view file = line;
  if (line.ends_with(')')) {
    if (const auto paren = line.rfind('('); paren != std::string_view::npos) {
      file = line.substr(0, paren);
      std::string_view symbol = line.substr(paren + 1, line.size() - paren - 2);
      if (const auto plus = symbol.rfind('+'); plus != std::string_view::npos) symbol = symbol.substr(0, plus);
      if (!symbol.empty()) frame.function = demangle(std::string(symbol));
    }
  }
  if (!file.empty()) frame.package = std::string(file);
  return frame;
}

std::string signal_name(int sig) {
  if (const char* abbrev = ::sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(sig);
}

std::expected<Report, std::string> read_report(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > MAX_FILE_BYTES) return std::unexpected("the file is too large");
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != MAGIC) return std::unexpected("not a crash report");

  std::map<std::string, std::string, std::less<>> fields;
  std::vector<Frame> frames_read;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string_view value =
        space == std::string::npos ? std::string_view() : std::string_view(line).substr(space + 1);
    if (key == "frame")
      frames_read.push_back(parse_frame(value));
    else
      fields[key] = unescape(value);
  }
  const auto field = [&](std::string_view key) -> std::optional<std::string> {
    const auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    return it->second;
  };

  Report r;
  const auto event = field("event");
  const auto time_ms = parse_number<std::int64_t>(field("time_ms").value_or(""));
  const auto sig = parse_number<int>(field("signal").value_or(""));
  if (!event || event->empty() || !time_ms || !sig) return std::unexpected("the crash report is incomplete");
  r.event_id = *event;
  r.timestamp_ms = *time_ms;
  r.level = Level::Fatal;
  r.release = field("release");
  r.environment = field("environment");

  Exception e;
  const auto type = field("terminate_type");
  const auto what = field("terminate_what");
  if (type || what) {
    e.type = type && !type->empty() ? demangle(*type) : "std::terminate";
    if (what && !what->empty()) e.value = *what;
    e.mechanism = "terminate";
  } else {
    e.type = signal_name(*sig);
    std::string value = ::sigdescr_np(*sig) ? ::sigdescr_np(*sig) : e.type;
    if (const auto address = field("address")) value += " at address " + *address;
    e.value = std::move(value);
    e.mechanism = "signalhandler";
    e.signal = *sig;
  }
  std::reverse(frames_read.begin(), frames_read.end());
  if (!frames_read.empty()) e.stacktrace = Stacktrace{std::move(frames_read)};
  r.exceptions.push_back(std::move(e));

  Thread t;
  t.id = parse_number<std::uint64_t>(field("thread").value_or(""));
  t.name = field("thread_name");
  t.crashed = true;
  t.current = true;
  r.threads.push_back(std::move(t));

  OtherContext os{"os", {{"name", "Linux"}}};
  if (const auto kernel = field("kernel")) os.fields["kernel_version"] = *kernel;
  r.contexts["os"] = std::move(os);
  if (const auto arch = field("arch")) {
    DeviceContext device;
    device.arch = *arch;
    r.contexts["device"] = std::move(device);
  }
  return r;
}

}  // namespace

bool install(const Setup& setup) {
  if (installed.exchange(true)) return false;
  const fs::path final_path = setup.folder / (setup.event_id + std::string(SUFFIX));
  const fs::path part_path = setup.folder / (setup.event_id + std::string(PART_SUFFIX));
  struct utsname names {};
  ::uname(&names);
  if (!copy_text(prepared.final_path, sizeof prepared.final_path, final_path.native()) ||
      !copy_text(prepared.part_path, sizeof prepared.part_path, part_path.native()) ||
      !copy_text(prepared.event_id, sizeof prepared.event_id, setup.event_id) ||
      !copy_text(prepared.release, sizeof prepared.release, setup.release) ||
      !copy_text(prepared.environment, sizeof prepared.environment, setup.environment) ||
      !copy_text(prepared.kernel, sizeof prepared.kernel, names.release) ||
      !copy_text(prepared.arch, sizeof prepared.arch, names.machine)) {
    installed.store(false);
    return false;
  }
  writer.store(0);
  terminating.store(false);

  // The first unwind loads the unwinder library; do it now, not in a crash.
  void* warm[2];
  ::backtrace(warm, 2);

  // A thread whose stack ran out still gets its report written: on the
  // installing (main) thread the handler runs on a stack of its own.
  stack_t current{};
  prepared.own_stack = false;
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ours{};
    ours.ss_sp = alt_stack;
    ours.ss_size = sizeof alt_stack;
    prepared.own_stack = ::sigaltstack(&ours, nullptr) == 0;
  }

  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) ::sigaction(SIGNALS[i], &action, &prepared.previous[i]);
  prepared.previous_terminate = std::set_terminate(on_terminate);
  return true;
}

void uninstall() {
  if (!installed.load()) return;
  std::set_terminate(prepared.previous_terminate);
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) ::sigaction(SIGNALS[i], &prepared.previous[i], nullptr);
  if (prepared.own_stack) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  installed.store(false);
}

std::vector<Pending> read_pending(const fs::path& folder) {
  struct Found {
    fs::path file;
    fs::file_time_type time;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (name.ends_with(PART_SUFFIX)) {
      // A crash that could not finish its file; nothing to trust in it.
      fs::remove(p, ec);
      continue;
    }
    if (!name.ends_with(SUFFIX) || !it->is_regular_file(ec)) continue;
    found.push_back({p, it->last_write_time(ec)});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.time < b.time; });
  if (found.size() > MAX_PENDING) {
    const auto surplus = static_cast<std::ptrdiff_t>(found.size() - MAX_PENDING);
    for (auto it = found.begin(); it != found.begin() + surplus; ++it) fs::remove(it->file, ec);
    found.erase(found.begin(), found.begin() + surplus);
  }
  std::vector<Pending> out;
  for (auto& f : found) out.push_back({f.file, read_report(f.file)});
  return out;
}

}  // namespace quorvane_lib::crash_reports::capture
