// The main window's cost against the floor of a bare WebKitGTK window
// (bare_window): both run side by side on one virtual display, in the same
// run, so that the ratios hold on a shared, loaded machine. Measured:
// - start to first paint (launch to the window on screen; both show their
//   window only once their page has drawn), median of several starts;
// - CPU of each whole process tree (the program or the bare window and
//   their WebKit processes, utime + stime from /proc) over the same span:
//   signed out with the sign-in view shown, signed in and working with the
//   window shown (someone moving the pointer elsewhere, so that the worked
//   time grows and the counter ticks), and working with the window hidden in
//   the tray (over two spans in a row, the goal over both), then
//   minimised, with how often each thread woke; while working, also
//   against a second bare window that draws the working view's animations
//   in the page's own styles, the floor for what that view has to draw, and
//   (over a span of its own) against the lean floor, which draws them as
//   the program's page does, on the program's WebKit settings;
// - proportional set size of each tree while working.
// The program is the test-hooks build, driven as the end-to-end tests drive
// it (fake service, private keyring, page driver).
//
//   window_cost [span seconds] [starts]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stop_token>

#include "apps/desktop/program/e2e/driven_program.h"
#include "tracker-macos/system/linux/proc.h"

namespace {

using namespace quorvane_lib::e2e::testing;
namespace shell = quorvane_lib::shell;
namespace proc = tracker_macos::linux_system::proc;

std::optional<proc::Stat> stat_of(const fs::path& file) {
  const auto text = proc::read_file(file.string());
  return text ? proc::parse_stat(*text) : std::nullopt;
}

using Clock = std::chrono::steady_clock;

// The process and every descendant, from /proc.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (std::int64_t pid : proc::numeric_entries("/proc")) {
    if (const auto stat = stat_of("/proc/" + std::to_string(pid) + "/stat")) {
      children[static_cast<pid_t>(stat->parent)].push_back(static_cast<pid_t>(pid));
    }
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (pid_t child : children[out[i]]) out.push_back(child);
  }
  return out;
}

// utime + stime of one /proc stat file, in clock ticks.
long long stat_ticks(const fs::path& stat_file) {
  const auto stat = stat_of(stat_file);
  return stat ? static_cast<long long>(stat->user_ticks + stat->system_ticks) : -1;
}

std::string comm(const fs::path& dir) {
  std::ifstream in(dir / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// utime + stime of one process, in clock ticks; per process so that a
// process that starts or ends within the span counts only for its part.
std::map<pid_t, long long> cpu_ticks(pid_t root) {
  std::map<pid_t, long long> out;
  for (pid_t pid : tree(root)) {
    const long long ticks = stat_ticks(fs::path("/proc") / std::to_string(pid) / "stat");
    if (ticks >= 0) out[pid] = ticks;
  }
  return out;
}

// The same per thread, named "process/thread": where the time goes.
struct ThreadTicks {
  std::string name;
  long long ticks;
  pid_t process;
  // Times the thread waited and was woken: on this machine each wake
  // costs more than most of what is done once awake.
  long long wakes;
};

// The voluntary context switches of one thread, from its status.
long long wakes(const fs::path& status_file) {
  std::ifstream status(status_file);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::atoll(line.c_str() + line.find(':') + 1);
  }
  return 0;
}
std::map<pid_t, ThreadTicks> thread_ticks(pid_t root) {
  std::map<pid_t, ThreadTicks> out;
  for (pid_t pid : tree(root)) {
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    const std::string process_name = comm(process);
    std::error_code error;
    for (const auto& task : fs::directory_iterator(process / "task", error)) {
      const long long ticks = stat_ticks(task.path() / "stat");
      if (ticks >= 0)
        out[std::stoi(task.path().filename().string())] = {process_name + "/" + comm(task.path()), ticks, pid,
                                                           wakes(task.path() / "status")};
    }
  }
  return out;
}

long long pss_kb(pid_t root) {
  long long total = 0;
  for (pid_t pid : tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; rollup >> key;) {
      long long kb = 0;
      if (key == "Pss:" && rollup >> kb) total += kb;
    }
  }
  return total;
}

struct Use {
  double percent = 0;
  // Per cent of one core by thread name, busiest first.
  std::vector<std::pair<std::string, double>> threads;
  // Wakes over the span of the threads there at its end, and threads that
  // started or ended within it.
  long long wakes = 0;
  std::map<std::string, long long> wakes_by_name;
  int threads_started = 0;
  int threads_ended = 0;
};

// What each tree used over the same span, in per cent of one core. With
// WINDOW_COST_PERF set to a folder, perf also samples each tree over the
// span into <folder>/<what>-<tree index>.data, and with WINDOW_COST_STRACE
// set, strace logs their system calls into <folder>/<what>-<tree index>.txt
// (the figures then include the tool's own disturbance).
std::vector<Use> cpu_use(const std::vector<pid_t>& roots, std::chrono::seconds span, const std::string& what) {
  std::vector<std::map<pid_t, long long>> before;
  std::vector<std::map<pid_t, ThreadTicks>> threads_before;
  std::vector<std::unique_ptr<Child>> tracers;
  const char* perf_folder = std::getenv("WINDOW_COST_PERF");
  const char* strace_folder = std::getenv("WINDOW_COST_STRACE");
  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::string pids;
    for (pid_t pid : tree(roots[i])) pids += (pids.empty() ? "" : ",") + std::to_string(pid);
    if (perf_folder != nullptr) {
      const auto out = fs::path(perf_folder) / (what + "-" + std::to_string(i) + ".data");
      tracers.push_back(std::make_unique<Child>(
          std::vector<std::string>{"/usr/bin/perf", "record", "-e", "cpu-clock", "-F", "997", "-g", "-p", pids, "-o",
                                   out.string()},
          shell::testing::environment({})));
    }
    // Every system call of every thread, timed, with threads started
    // meanwhile followed: how often each wakes and what for.
    if (strace_folder != nullptr) {
      const auto out = fs::path(strace_folder) / (what + "-" + std::to_string(i) + ".txt");
      tracers.push_back(std::make_unique<Child>(
          std::vector<std::string>{"/usr/bin/strace", "-f", "-tt", "-qq", "-p", pids, "-o", out.string()},
          shell::testing::environment({})));
    }
  }
  for (pid_t root : roots) {
    before.push_back(cpu_ticks(root));
    threads_before.push_back(thread_ticks(root));
  }
  const auto from = Clock::now();
  std::this_thread::sleep_for(span);
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  const auto percent = [&](long long ticks) {
    return 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  };
  std::vector<Use> out;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    Use use;
    long long used = 0;
    // What each process used beyond its threads still there at the end:
    // threads that ended within the span (a process's own figure keeps
    // theirs), such as those a heap starts for a while.
    std::map<pid_t, long long> ended;
    for (const auto& [pid, ticks] : cpu_ticks(roots[i])) {
      const auto was = before[i].find(pid);
      used += ticks - (was == before[i].end() ? 0 : was->second);
      ended[pid] = ticks - (was == before[i].end() ? 0 : was->second);
    }
    use.percent = percent(used);
    std::map<std::string, long long> by_name;
    std::map<pid_t, std::string> process_names;
    const auto threads_after = thread_ticks(roots[i]);
    for (const auto& [tid, was] : threads_before[i]) use.threads_ended += threads_after.contains(tid) ? 0 : 1;
    for (const auto& [tid, now] : threads_after) {
      const auto was = threads_before[i].find(tid);
      const long long ticks = now.ticks - (was == threads_before[i].end() ? 0 : was->second.ticks);
      const long long wakes = now.wakes - (was == threads_before[i].end() ? 0 : was->second.wakes);
      use.wakes += wakes;
      use.wakes_by_name[now.name] += wakes;
      use.threads_started += was == threads_before[i].end() ? 1 : 0;
      by_name[now.name] += ticks;
      ended[now.process] -= ticks;
      if (tid == now.process) process_names[tid] = now.name.substr(0, now.name.find('/'));
    }
    for (const auto& [pid, ticks] : ended) {
      if (const auto name = process_names.find(pid); name != process_names.end())
        by_name[name->second + "/(threads that ended)"] += ticks;
    }
    for (const auto& [name, ticks] : by_name) {
      if (ticks > 0) use.threads.emplace_back(name, percent(ticks));
    }
    std::ranges::sort(use.threads, [](const auto& a, const auto& b) { return a.second > b.second; });
    out.push_back(std::move(use));
  }
  for (auto& p : tracers) p->kill(SIGINT, std::chrono::seconds(60));
  return out;
}

// The main page's built stylesheet.
std::optional<fs::path> page_stylesheet() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(QUORVANE_PAGE_DIST) / "assets", error)) {
    if (entry.path().extension() == ".css") return entry.path();
  }
  return std::nullopt;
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
  const auto stat = stat_of("/proc/" + std::to_string(pid) + "/stat");
  return stat && stat->state != 'Z';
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

  // The bare window; given the page's stylesheet, drawing the working
  // view's animations too.
  std::unique_ptr<Child> start_bare(const std::optional<fs::path>& stylesheet = std::nullopt, bool lean = false) {
    const auto home = shell::testing::home_under(world_.dir() / "bare", bare_runtime_.path());
    auto env = home;
    env["DISPLAY"] = world_.session().display();
    env["NO_AT_BRIDGE"] = "1";
    std::vector<std::string> args{BARE_WINDOW_PROGRAM};
    if (stylesheet) args.push_back(stylesheet->string());
    if (stylesheet && lean) args.push_back("lean");
    launched_ = Clock::now();
    return std::make_unique<Child>(args, shell::testing::environment(env));
  }
  std::unique_ptr<Child> start_program() {
    launched_ = Clock::now();
    return world_.start_program();
  }
  std::optional<double> shown(const Child& child, const std::string& title) {
    return until_shown(screen_, child, title, launched_);
  }
  // A bare window started, timed until it shows, and ended again: the
  // reference a start of the program is set against. None (its output
  // written) when it never showed.
  std::optional<double> timed_bare_start() {
    auto bare = start_bare();
    const auto shown_after = shown(*bare, "Bare window");
    if (!shown_after)
      std::fprintf(stderr, "window_cost: the bare window never showed\n%s", bare->output().c_str());
    stop(*bare, SIGTERM);
    return shown_after;
  }
  // Moves a shown bare window to the top of the screen at x, beside the
  // program's centred window rather than under it: a covered window draws
  // less than one on screen.
  bool beside(const Child& bare, int x) {
    const auto window = screen_.shown_window(bare.pid(), "Bare window");
    return window && xdotool({"windowmove", std::to_string(*window), std::to_string(x), "0"});
  }
  // Makes the shown bare window the active one.
  bool activate(const Child& bare) {
    const auto window = screen_.shown_window(bare.pid(), "Bare window");
    return window && xdotool({"windowactivate", "--sync", std::to_string(*window)});
  }

 private:
  World& world_;
  Screen screen_;
  tracker_core::testing::TempFolder bare_runtime_{tracker_core::testing::TempFolder::Where::ShortForSockets};
  Clock::time_point launched_;
};

// Someone working in another program: the pointer moves off the window
// every second, so the worked time keeps growing and the counter ticks.
class Fidget {
 public:
  Fidget()
      : thread_([this](std::stop_token stop) {
          for (int i = 0; !stop.stop_requested(); ++i) {
            xdotool({"mousemove", i % 2 == 0 ? "1000" : "1010", "700"});
            std::this_thread::sleep_for(std::chrono::seconds(1));
          }
        }) {}

 private:
  std::jthread thread_;
};

// The busiest threads of each tree in one span, each with its wakes in
// brackets (threads that ended have none), then those that woke most.
void threads(const char* what, const std::vector<Use>& use,
             const char* floor = "the floor drawing the working view's animations") {
  constexpr std::size_t SHOWN = 8;
  const char* trees[] = {"program", "bare", floor};
  for (std::size_t i = 0; i < use.size() && i < std::size(trees); ++i) {
    std::printf("  %s, %s:", what, trees[i]);
    for (std::size_t t = 0; t < use[i].threads.size() && t < SHOWN; ++t) {
      const auto& [name, percent] = use[i].threads[t];
      const auto wakes = use[i].wakes_by_name.find(name);
      std::printf("%s %s %.2f", t == 0 ? "" : ",", name.c_str(), percent);
      if (wakes != use[i].wakes_by_name.end()) std::printf(" (%lld)", wakes->second);
    }
    std::printf("\n    wakes %lld, threads started %d, ended %d; most:", use[i].wakes, use[i].threads_started,
                use[i].threads_ended);
    std::vector<std::pair<long long, std::string>> most;
    for (const auto& [name, wakes] : use[i].wakes_by_name) most.emplace_back(wakes, name);
    std::ranges::sort(most, std::greater<>());
    for (std::size_t t = 0; t < most.size() && t < SHOWN && most[t].first > 0; ++t)
      std::printf("%s %s %lld", t == 0 ? "" : ",", most[t].second.c_str(), most[t].first);
    std::printf("\n");
  }
}

void line(const char* what, double program, double bare, const std::string& goal, bool within) {
  std::printf("%-34s program %8.2f  bare %8.2f  ratio %5.2f  goal %-18s %s\n", what, program, bare,
              bare > 0 ? program / bare : 0.0, goal.c_str(), within ? "within" : "OVER");
}

int fail(const std::string& why, const Child* program = nullptr) {
  std::fprintf(stderr, "window_cost: %s\n%s", why.c_str(), program ? program->output().c_str() : "");
  return 1;
}

}  // namespace

// The benchmark's one script: the spans follow each other on the same
// program and windows, so it reads best from top to bottom.
int main(int argc, char** argv) {
  const auto span = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 30);
  const int starts = argc > 2 ? std::atoi(argv[2]) : 3;
  if (!World::available()) return fail("Xvfb, openbox or xdotool is not installed");
  World world;
  std::string why;
  if (!world.ready(why)) return fail(why);
  // No schedule reminder may take the working view's place, whatever the
  // time of day the run falls on; and the pointer moves of xdotool count as
  // a person's, so that the worked time grows while the window is shown.
  if (!world.service().control(
          Json{{"op", "settings"}, {"settings", {{"scheduleReminders", false}, {"unusualActivityChecks", false}}}}))
    return fail("couldn't set the company's settings");
  Bench bench(world);

  // Starts, taken in turn so that both see the same load.
  std::vector<double> program_paint, bare_paint;
  for (int i = 0; i < starts; ++i) {
    const auto b = bench.timed_bare_start();
    if (!b) return 1;
    bare_paint.push_back(*b);
    auto program = bench.start_program();
    const auto p = bench.shown(*program, "Quorvane");
    if (!p) return fail("the program's window never showed", program.get());
    program_paint.push_back(*p);
    stop(*program, SIGTERM);
  }

  auto bare = bench.start_bare();
  auto program = bench.start_program();
  Person person(world, *program, "window-cost");
  if (!bench.shown(*bare, "Bare window") || !bench.beside(*bare, 0) || !person.sees("Sign in"))
    return fail("no sign-in view", program.get());
  // Settled: start-up work done.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto signed_out = cpu_use({program->pid(), bare->pid()}, span, "signed-out");

  if (!person.fill("Email", fake_service::DEMO_EMAIL) || !person.fill("Password", fake_service::DEMO_PASSWORD) ||
      !person.click_until("Sign in", [&] { return person.page().centre_of("main", "Start Work").has_value(); }))
    return fail("couldn't sign in: " + person.page().text("main"), program.get());
  if (person.page().centre_of("main", "Choose a project") &&
      !(person.click("Choose a project") && person.click_until("Website", [&] {
          const auto s = person.page().status();
          return s && (*s)["lastProject"] == fake_service::DEMO_PROJECT;
        })))
    return fail("couldn't pick a project", program.get());
  if (!person.click_until("Start Work", person.phase_is("working")) || !person.sees("worked today"))
    return fail("couldn't start work: " + person.page().text("main"), program.get());
  std::optional<Fidget> person_at_work(std::in_place);
  // Beside them, the floor for what the working view has to draw: the bare
  // window with the view's two animations, in the page's own styles.
  const auto stylesheet = page_stylesheet();
  if (!stylesheet) return fail("the page's stylesheet is missing in " QUORVANE_PAGE_DIST);
  auto animated = bench.start_bare(stylesheet);
  if (!bench.shown(*animated, "Bare window") || !bench.beside(*animated, 880))
    return fail("the bare window with the animations never showed", animated.get());
  // Shown last, it would be the active window, unlike the program's. WebKitGTK
  // throws away the drawing of a window that isn't active 10 s after it
  // keeps it, and draws the whole page again: the floor draws as the
  // program does while the person works elsewhere, in a window not active.
  if (!bench.activate(*bare)) return fail("couldn't make the bare window the active one", bare.get());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto working = cpu_use({program->pid(), bare->pid(), animated->pid()}, span, "working");
  animated->kill(SIGTERM);
  // Then in its place the lean floor: those animations drawn as the
  // program's page draws them, on its WebKit settings, and nothing more.
  auto lean = bench.start_bare(stylesheet, true);
  if (!bench.shown(*lean, "Bare window") || !bench.beside(*lean, 880))
    return fail("the lean floor never showed", lean.get());
  if (!bench.activate(*bare)) return fail("couldn't make the bare window the active one", bare.get());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto working_lean = cpu_use({program->pid(), bare->pid(), lean->pid()}, span, "working-lean");
  person_at_work.reset();
  lean->kill(SIGTERM);
  const double program_pss = static_cast<double>(pss_kb(program->pid())) / 1024;
  const double bare_pss = static_cast<double>(pss_kb(bare->pid())) / 1024;

  if (person.page().command("main", "hide_window") != Json{{"ok", nullptr}}) return fail("couldn't hide the window");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Two spans, the goal over both: a window stays hidden for minutes at a
  // time. The web process tidies up once after its page is hidden (its
  // drawing released), and its script heap's next collection, timed by
  // what the page allocated while shown, falls anywhere in the first half
  // minute or so: weighed against one span alone, that one collection
  // decides the figure.
  const auto hidden = cpu_use({program->pid(), bare->pid()}, span, "hidden");
  const auto hidden_later = cpu_use({program->pid(), bare->pid()}, span, "hidden-later");
  const auto over_both = [&](std::size_t tree) { return (hidden[tree].percent + hidden_later[tree].percent) / 2; };

  // Shown again as a second start shows it, then minimised.
  if (auto again = world.start_program(); again->wait_exit(std::chrono::seconds(20)) != 0 || !bench.shown(*program, "Quorvane"))
    return fail("a second start didn't show the window", program.get());
  if (person.page().command("main", "minimize_window") != Json{{"ok", nullptr}})
    return fail("couldn't minimise the window");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto minimised = cpu_use({program->pid(), bare->pid()}, span, "minimised");

  // Starts while working: killed, so that the work stays open. The bare
  // window starts anew in turn with each, as with the starts signed out, so
  // that both see the same load and nothing else runs beside either.
  stop(*bare, SIGTERM);
  std::vector<double> working_paint, bare_working_paint;
  for (int i = 0; i < starts; ++i) {
    stop(*program, SIGKILL);
    const auto b = bench.timed_bare_start();
    if (!b) return 1;
    bare_working_paint.push_back(*b);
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

  std::printf("window_cost: CPU in %% of one core over %lld s, memory in MB, times in ms (median of %d starts)\n",
              static_cast<long long>(span.count()), starts);
  line("CPU, shown and working", working[0].percent, working[1].percent, "<= 1.5x bare",
       working[0].percent <= 1.5 * working[1].percent);
  std::printf("%-34s program %8.2f  floor %7.2f  ratio %5.2f  (the bare window drawing the working view's animations)\n",
              "CPU, shown and working, floor", working[0].percent, working[2].percent,
              working[2].percent > 0 ? working[0].percent / working[2].percent : 0.0);
  line("CPU, shown and working, lean", working_lean[0].percent, working_lean[2].percent, "<= 1.1x lean floor",
       working_lean[0].percent <= 1.1 * working_lean[2].percent);
  line("CPU, shown and signed out", signed_out[0].percent, signed_out[1].percent, "<= 1.0x bare",
       signed_out[0].percent <= signed_out[1].percent);
  line("CPU, hidden and working", over_both(0), over_both(1), "<= 0.3 % of a core", over_both(0) <= 0.3);
  std::printf("%-34s program %8.2f  bare %8.2f  (the first span after hiding)\n", "CPU, hidden and working, first",
              hidden[0].percent, hidden[1].percent);
  std::printf("%-34s program %8.2f  bare %8.2f  (the span after it)\n", "CPU, hidden and working, later",
              hidden_later[0].percent, hidden_later[1].percent);
  line("CPU, minimised and working", minimised[0].percent, minimised[1].percent, "<= 0.3 % of a core",
       minimised[0].percent <= 0.3);
  line("PSS while working", program_pss, bare_pss, "<= bare + 60 MB", program_pss <= bare_pss + 60);
  const double bare_start = median(bare_paint);
  line("Start to first paint, signed out", median(program_paint), bare_start, "<= 1.3x bare",
       median(program_paint) <= 1.3 * bare_start);
  const double bare_beside_working = median(bare_working_paint);
  line("Start to first paint, working", median(working_paint), bare_beside_working, "<= 1.3x bare",
       median(working_paint) <= 1.3 * bare_beside_working);
  std::printf("window_cost: the busiest threads, in %% of one core\n");
  threads("shown and working", working);
  threads("shown and working, beside the lean floor", working_lean, "the lean floor");
  threads("shown and signed out", signed_out);
  threads("hidden and working, first", hidden);
  threads("hidden and working, later", hidden_later);
  threads("minimised and working", minimised);
  return 0;
}
