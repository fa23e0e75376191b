// The main window's cost against the floor of a bare WebKitGTK window
// (bare_window): both run side by side on one virtual display, in the same
// run, so that the ratios hold on a shared, loaded machine. Measured:
// - start to first paint (launch to the window on screen; both show their
//   window only once their page has drawn), median of several starts;
// - CPU of each whole process tree (the program or the bare window and
//   their WebKit processes, utime + stime from /proc) over the same span:
//   signed out with the sign-in view shown, signed in and working with the
//   window shown, and working with the window hidden in the tray, then
//   minimised;
// - proportional set size of each tree while working.
// The program is the test-hooks build, driven as the end-to-end tests drive
// it (fake service, private keyring, page driver).
//
//   window_cost [span seconds] [starts]
//
// With QUORVANE_BENCH_THREADS=1 it also prints, for each span, every
// thread of both trees that ran or woke: its CPU and its wake-ups a second
// (context switches), and each process's PSS, to see where the time and
// the memory go.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "apps/desktop/app/e2e/driven_program.h"

namespace {

using namespace quorvane_lib::e2e::testing;
namespace shell = quorvane_lib::shell;
using Clock = std::chrono::steady_clock;

// The process and every descendant, from /proc.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::ranges::all_of(name, ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command may hold spaces and parentheses: fields start after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (pid_t child : children[out[i]]) out.push_back(child);
  }
  return out;
}

// utime + stime of one process, in clock ticks; per process so that a
// process that starts or ends within the span counts only for its part.
std::map<pid_t, long long> cpu_ticks(pid_t root) {
  std::map<pid_t, long long> out;
  for (pid_t pid : tree(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields 3..13 precede utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) rest >> field;
    rest >> utime >> stime;
    out[pid] = utime + stime;
  }
  return out;
}

// What one thread of a tree has used so far.
struct ThreadUse {
  std::string name;  // process/thread
  long long ns = 0;
  long long switches = 0;
};

std::string comm_of(const fs::path& dir) {
  std::ifstream in(dir / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::map<pid_t, ThreadUse> thread_use(pid_t root) {
  std::map<pid_t, ThreadUse> out;
  for (pid_t pid : tree(root)) {
    const fs::path process = "/proc/" + std::to_string(pid);
    const std::string process_name = comm_of(process);
    std::error_code error;
    for (const auto& task : fs::directory_iterator(process / "task", error)) {
      ThreadUse use;
      use.name = process_name + " " + std::to_string(pid) + "/" + comm_of(task.path());
      // Nanoseconds on a CPU: finer than the clock ticks of stat.
      std::ifstream schedstat(task.path() / "schedstat");
      if (!(schedstat >> use.ns)) continue;
      std::ifstream status(task.path() / "status");
      for (std::string key; status >> key;) {
        long long n = 0;
        if ((key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") && status >> n)
          use.switches += n;
      }
      out[std::stoi(task.path().filename())] = use;
    }
  }
  return out;
}

void print_threads(const char* tree_name, const std::map<pid_t, ThreadUse>& before,
                   const std::map<pid_t, ThreadUse>& after, double seconds) {
  struct Row {
    std::string name;
    double cpu;
    double wakes;
  };
  std::vector<Row> rows;
  for (const auto& [tid, use] : after) {
    const auto was = before.find(tid);
    const ThreadUse from = was == before.end() ? ThreadUse{} : was->second;
    const long long ns = use.ns - from.ns;
    const long long switches = use.switches - from.switches;
    if (ns == 0 && switches == 0) continue;
    rows.push_back({use.name + " " + std::to_string(tid), 100.0 * static_cast<double>(ns) / 1e9 / seconds,
                    static_cast<double>(switches) / seconds});
  }
  std::ranges::sort(rows, [](const Row& a, const Row& b) { return a.cpu != b.cpu ? a.cpu > b.cpu : a.wakes > b.wakes; });
  for (const Row& row : rows)
    std::printf("  %-6s %-52s %6.3f %%  %7.1f wakes/s\n", tree_name, row.name.c_str(), row.cpu, row.wakes);
}

bool by_thread() {
  const char* wanted = std::getenv("QUORVANE_BENCH_THREADS");
  return wanted != nullptr && std::string_view(wanted) == "1";
}

long long pss_kb(pid_t root) {
  long long total = 0;
  for (pid_t pid : tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; rollup >> key;) {
      long long kb = 0;
      if (key == "Pss:" && rollup >> kb) {
        total += kb;
        if (by_thread()) std::printf("  PSS %-16s %6d %8.1f MB\n", comm_of("/proc/" + std::to_string(pid)).c_str(), pid,
                                     static_cast<double>(kb) / 1024);
      }
    }
  }
  return total;
}

// Per cent of one core each tree used over the same span.
std::vector<double> cpu_percent(const char* what, const std::vector<pid_t>& roots, std::chrono::seconds span) {
  const bool threads = by_thread();
  std::vector<std::map<pid_t, long long>> before;
  std::vector<std::map<pid_t, ThreadUse>> threads_before;
  for (pid_t root : roots) {
    before.push_back(cpu_ticks(root));
    if (threads) threads_before.push_back(thread_use(root));
  }
  if (threads) {
    std::printf("span begins, %s: program %d\n", what, roots[0]);
    std::fflush(stdout);
  }
  const auto from = Clock::now();
  std::this_thread::sleep_for(span);
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  if (threads) {
    std::printf("threads, %s:\n", what);
    for (std::size_t i = 0; i < roots.size(); ++i)
      print_threads(i == 0 ? "program" : "bare", threads_before[i], thread_use(roots[i]), seconds);
  }
  std::vector<double> out;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    long long used = 0;
    for (const auto& [pid, ticks] : cpu_ticks(roots[i])) {
      const auto was = before[i].find(pid);
      used += ticks - (was == before[i].end() ? 0 : was->second);
    }
    out.push_back(100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds);
  }
  return out;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

// Milliseconds from launch until the program has a window with that title
// on screen; none when none came. Looked for every few ms: the starts
// take about a second, so a coarser look would blur them.
std::optional<double> until_shown(Screen& screen, const Child& program, const std::string& title,
                                  Clock::time_point launched) {
  if (!tracker_core::testing::poll_until([&] { return screen.shown_window(program.pid(), title).has_value(); },
                                         LONG_WAIT, std::chrono::milliseconds(5)))
    return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
}

// Whether the process is there and not just a zombie waiting to be reaped.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto state = line.find(')');
  return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

// Ends the process and waits until its whole tree is gone, so that the next
// start does not share the machine with the last one's web processes
// winding down.
void stop(Child& child, int signal) {
  const std::vector<pid_t> was = tree(child.pid());
  child.kill(signal);
  tracker_core::testing::poll_until(
      [&] { return std::ranges::none_of(was, running); },
      std::chrono::seconds(10));
}

class Bench {
 public:
  Bench(World& world) : world_(world), screen_(world.session().display()) {}

  std::unique_ptr<Child> start_bare() {
    const auto home = shell::testing::home_under(world_.dir() / "bare", bare_runtime_.path());
    auto env = home;
    env["DISPLAY"] = world_.session().display();
    env["NO_AT_BRIDGE"] = "1";
    launched_ = Clock::now();
    return std::make_unique<Child>(std::vector<std::string>{BARE_WINDOW_PROGRAM}, shell::testing::environment(env));
  }
  std::unique_ptr<Child> start_program() {
    launched_ = Clock::now();
    return world_.start_program();
  }
  std::optional<double> shown(const Child& child, const std::string& title) {
    return until_shown(screen_, child, title, launched_);
  }

 private:
  World& world_;
  Screen screen_;
  tracker_core::testing::TempFolder bare_runtime_{tracker_core::testing::TempFolder::Where::ShortForSockets};
  Clock::time_point launched_;
};

void line(const char* what, double program, double bare, const std::string& goal, bool within) {
  std::printf("%-34s program %8.2f  bare %8.2f  ratio %5.2f  goal %-18s %s\n", what, program, bare,
              bare > 0 ? program / bare : 0.0, goal.c_str(), within ? "within" : "OVER");
}

int fail(const std::string& why, const Child* program = nullptr) {
  std::fprintf(stderr, "window_cost: %s\n%s", why.c_str(), program ? program->output().c_str() : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto span = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 30);
  const int starts = argc > 2 ? std::atoi(argv[2]) : 3;
  if (!World::available()) return fail("Xvfb, openbox or xdotool is not installed");
  World world;
  std::string why;
  if (!world.ready(why)) return fail(why);
  Bench bench(world);
  // No schedule prompt (lunch, the day's end) covers the day view, whatever
  // the time of day the benchmark runs at.
  if (!world.service().control({{"op", "settings"}, {"settings", {{"lunchAt", nullptr}, {"scheduleReminders", false}}}}))
    return fail("couldn't stage the company's settings");

  // Starts, taken in turn so that both see the same load.
  std::vector<double> program_paint, bare_paint;
  for (int i = 0; i < starts; ++i) {
    auto bare = bench.start_bare();
    const auto b = bench.shown(*bare, "Bare window");
    if (!b) return fail("the bare window never showed", bare.get());
    bare_paint.push_back(*b);
    stop(*bare, SIGTERM);
    auto program = bench.start_program();
    const auto p = bench.shown(*program, "Quorvane");
    if (!p) return fail("the program's window never showed", program.get());
    program_paint.push_back(*p);
    stop(*program, SIGTERM);
  }

  auto bare = bench.start_bare();
  auto program = bench.start_program();
  Person person(world, *program, "window-cost");
  if (!bench.shown(*bare, "Bare window") || !person.sees("Sign in")) return fail("no sign-in view", program.get());
  // Settled: start-up work done.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto signed_out = cpu_percent("shown and signed out", {program->pid(), bare->pid()}, span);

  if (!person.fill("Email", fake_service::DEMO_EMAIL) || !person.fill("Password", fake_service::DEMO_PASSWORD) ||
      !person.click_until("Sign in", [&] { return person.page().centre_of("main", "Start Work").has_value(); }))
    return fail("couldn't sign in: " + person.page().text("main"), program.get());
  if (person.page().centre_of("main", "Choose a project") &&
      !(person.click("Choose a project") && person.click_until("Website", [&] {
          const auto s = person.page().status();
          return s && (*s)["lastProject"] == "project-1";
        })))
    return fail("couldn't pick a project", program.get());
  if (!person.click_until("Start Work", person.phase_is("working")) || !person.sees("worked today"))
    return fail("couldn't start work: " + person.page().text("main"), program.get());
  // The pointer off the window, as while someone works elsewhere.
  xdotool({"mousemove", "1000", "700"});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto working = cpu_percent("shown and working", {program->pid(), bare->pid()}, span);
  const double program_pss = static_cast<double>(pss_kb(program->pid())) / 1024;
  const double bare_pss = static_cast<double>(pss_kb(bare->pid())) / 1024;

  if (person.page().command("main", "hide_window") != Json{{"ok", nullptr}}) return fail("couldn't hide the window");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto hidden = cpu_percent("hidden and working", {program->pid(), bare->pid()}, span);

  // Shown again as a second start shows it, then minimised.
  if (auto again = world.start_program(); again->wait_exit(std::chrono::seconds(20)) != 0 || !bench.shown(*program, "Quorvane"))
    return fail("a second start didn't show the window", program.get());
  if (person.page().command("main", "minimize_window") != Json{{"ok", nullptr}})
    return fail("couldn't minimise the window");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto minimised = cpu_percent("minimised and working", {program->pid(), bare->pid()}, span);

  // Starts while working: killed, so that the work stays open.
  std::vector<double> working_paint;
  for (int i = 0; i < starts; ++i) {
    stop(*program, SIGKILL);
    program = bench.start_program();
    const auto p = bench.shown(*program, "Quorvane");
    if (!p) return fail("the program's window never showed", program.get());
    working_paint.push_back(*p);
    PageDriver page(world.driver_socket());
    if (!eventually([&] {
          const auto s = page.status();
          return s && (*s)["phase"] == "working";
        }))
      return fail("the work didn't go on after a restart", program.get());
  }
  program->kill(SIGKILL);
  bare->kill(SIGTERM);

  std::printf("window_cost: CPU in %% of one core over %lld s, memory in MB, times in ms (median of %d starts)\n",
              static_cast<long long>(span.count()), starts);
  line("CPU, shown and working", working[0], working[1], "<= 1.5x bare", working[0] <= 1.5 * working[1]);
  line("CPU, shown and signed out", signed_out[0], signed_out[1], "<= 1.0x bare", signed_out[0] <= signed_out[1]);
  line("CPU, hidden and working", hidden[0], hidden[1], "<= 0.3 % of a core", hidden[0] <= 0.3);
  line("CPU, minimised and working", minimised[0], minimised[1], "<= 0.3 % of a core", minimised[0] <= 0.3);
  line("PSS while working", program_pss, bare_pss, "<= bare + 60 MB", program_pss <= bare_pss + 60);
  const double bare_start = median(bare_paint);
  line("Start to first paint, signed out", median(program_paint), bare_start, "<= 1.3x bare",
       median(program_paint) <= 1.3 * bare_start);
  line("Start to first paint, working", median(working_paint), bare_start, "<= 1.3x bare",
       median(working_paint) <= 1.3 * bare_start);
  return 0;
}
