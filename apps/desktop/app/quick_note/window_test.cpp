#include "apps/desktop/app/quick_note/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/testing/app_fixture.h"
#include "apps/desktop/app/testing/recording_shell.h"
#include "tracker-core/log.h"

namespace quorvane_lib::quick_note {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Threads that start only when the test runs them; waits take no time and
// are written down.
class ManualThreads final : public Threads {
 public:
  void start(std::function<void()> body) override { queued_.push_back(std::move(body)); }
  void sleep(std::chrono::milliseconds time) override { waits_.push_back(time); }

  std::size_t queued() const { return queued_.size(); }
  // Runs the oldest thread to its end.
  void run_next() {
    ASSERT_FALSE(queued_.empty());
    auto body = std::move(queued_.front());
    queued_.pop_front();
    body();
  }
  void run_all() {
    while (!queued_.empty()) run_next();
  }
  std::vector<std::chrono::milliseconds> waits() const { return waits_; }

 private:
  std::deque<std::function<void()>> queued_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Real threads, joined at the end; waits take no time.
class JoinedThreads final : public Threads {
 public:
  ~JoinedThreads() override { join(); }
  void start(std::function<void()> body) override { threads_.emplace_back(std::move(body)); }
  void sleep(std::chrono::milliseconds) override {}
  void join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

constexpr ProcessId OTHER_APP = 4242;

struct NoteWindowTest : quorvane_lib::testing::AppFixture {
  void SetUp() override {
    load();
    ASSERT_TRUE(tracker_core::log::open_file(dir_.file("test.log")));
  }

  void sign_in() {
    state::Account a;
    a.user = api::User{"u1", "Asha", "asha@example.in", "member"};
    app().account.set(a);
  }

  // The window built, its page loaded and answered, and hidden: the state
  // after a build ahead.
  void ready_and_hidden() {
    sign_in();
    window_.make_ahead(shell_, app_, BuildDelay::None);
    threads_.run_all();
    ASSERT_FALSE(window_.ready(shell_));
    shell_.clear();
  }

  std::string log_text() const {
    std::ifstream in(dir_.file("test.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool visible() const {
    auto w = shell_.window(window_label::note);
    return w && w->visible;
  }

  quorvane_lib::testing::RecordingShell shell_;
  ManualThreads threads_;
  NoteWindow window_{threads_};
};

TEST_F(NoteWindowTest, OpeningWithNoWindowBuildsItOnceAndItsPageShowsItCentred) {
  sign_in();
  window_.open(shell_);
  window_.open(shell_);  // during the build
  window_.make_ahead(shell_, app_, BuildDelay::None);
  EXPECT_EQ(threads_.queued(), 2u);
  threads_.run_all();
  EXPECT_EQ(shell_.count("build_window"), 1u);
  ASSERT_TRUE(shell_.window(window_label::note));
  EXPECT_EQ(shell_.window(window_label::note)->spec, note_window_spec());
  EXPECT_FALSE(visible()) << "built hidden";
  EXPECT_FALSE(window_.asked().making);

  shell_.clear();
  EXPECT_TRUE(window_.ready(shell_));
  EXPECT_THAT(shell_.calls(), ElementsAre("set_window_position note 770,340", "show_window note", "focus_window note"));
  EXPECT_TRUE(window_.in_front(shell_));
}

TEST_F(NoteWindowTest, TheNoteWindowIsAHiddenUnthrottledPanel) {
  const WindowSpec spec = note_window_spec();
  EXPECT_EQ(spec.label, "note");
  EXPECT_EQ(spec.url, "index.html?window=note");
  EXPECT_EQ(spec.title, "Quick note");
  EXPECT_EQ(spec.width, 380);
  EXPECT_EQ(spec.height, 400);
  EXPECT_FALSE(spec.resizable || spec.minimizable || spec.maximizable || spec.decorations || spec.visible ||
               spec.background_throttling);
  EXPECT_TRUE(spec.always_on_top && spec.on_all_workspaces && spec.shadow && spec.centred);
}

TEST_F(NoteWindowTest, TheFirstShowingCentresOnThePrimaryDisplay) {
  struct Case {
    std::optional<DisplayArea> display;
    std::optional<PhysicalSize> size;
    std::string placed;
  } const cases[] = {
      {DisplayArea{{0, 0}, {2880, 1800}}, PhysicalSize{760, 800}, "set_window_position note 1060,500"},
      {DisplayArea{{-1280, 100}, {1281, 1025}}, PhysicalSize{760, 800}, "set_window_position note -1020,212"},
      // Smaller than the window: the halves of negative room round toward zero.
      {DisplayArea{{0, 0}, {301, 399}}, PhysicalSize{380, 400}, "set_window_position note -39,0"},
      {std::nullopt, PhysicalSize{380, 400}, "centre_window note"},
      {DisplayArea{{0, 0}, {1920, 1080}}, std::nullopt, "centre_window note"},
  };
  for (const Case& c : cases) {
    quorvane_lib::testing::RecordingShell shell;
    ManualThreads threads;
    NoteWindow window(threads);
    shell.set_primary_display(c.display);
    shell.set_outer_size(c.size);
    window.open(shell);
    threads.run_all();
    shell.clear();
    EXPECT_TRUE(window.ready(shell));
    EXPECT_THAT(shell.calls(), ElementsAre(c.placed, "show_window note", "focus_window note"));
  }
}

// The main window where it usually is, centred on a 1280 x 800 display,
// would sit under a centred note, its buttons out of reach.
TEST_F(NoteWindowTest, TheFirstShowingGoesBesideTheMainWindowItWouldCover) {
  const DisplayArea display{{0, 0}, {1280, 800}};
  struct Case {
    const char* what;
    std::optional<DisplayArea> main;
    DisplayArea on;
    PhysicalPosition placed;
  } const cases[] = {
      {"no main window shown", std::nullopt, display, {450, 200}},
      {"the main window clear of the centre", DisplayArea{{0, 0}, {400, 540}}, display, {450, 200}},
      {"a corner under the centre", DisplayArea{{0, 0}, {451, 201}}, display, {467, 0}},
      {"centred: on its right", DisplayArea{{440, 130}, {400, 540}}, display, {856, 200}},
      {"right no room: on its left", DisplayArea{{800, 100}, {400, 540}}, display, {404, 170}},
      {"near the bottom: kept on the display", DisplayArea{{440, 500}, {400, 540}}, display, {856, 400}},
      {"a second display, no room right", DisplayArea{{2000, 130}, {400, 540}}, DisplayArea{{1280, 0}, {1280, 800}},
       {1604, 200}},
      {"no room either side: centred", DisplayArea{{300, 130}, {700, 540}}, display, {450, 200}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(note_position(c.on, PhysicalSize{380, 400}, c.main), c.placed) << c.what;
  }

  // As the window is first shown, from where the shell says the main window is.
  sign_in();
  shell_.set_primary_display(display);
  shell_.set_shown_area("main", DisplayArea{{440, 130}, {400, 540}});
  window_.open(shell_);
  threads_.run_all();
  shell_.clear();
  EXPECT_TRUE(window_.ready(shell_));
  EXPECT_THAT(shell_.calls(), ElementsAre("set_window_position note 856,200", "show_window note", "focus_window note"));
}

TEST_F(NoteWindowTest, AWindowBuiltAheadStaysHidden) {
  sign_in();
  window_.make_ahead(shell_, app_, BuildDelay::AfterStart);
  threads_.run_all();
  EXPECT_THAT(threads_.waits(), ElementsAre(20'000ms));
  EXPECT_EQ(shell_.count("build_window"), 1u);
  EXPECT_FALSE(window_.ready(shell_));
  EXPECT_FALSE(visible());

  // Nothing more while a window exists.
  window_.make_ahead(shell_, app_, BuildDelay::None);
  threads_.run_all();
  EXPECT_EQ(shell_.count("build_window"), 1u);
}

TEST_F(NoteWindowTest, NothingIsBuiltAheadWithNobodySignedInOrNoStateYet) {
  window_.make_ahead(shell_, app_, BuildDelay::AfterStart);
  window_.make_ahead(shell_, nullptr, BuildDelay::None);
  threads_.run_all();
  EXPECT_EQ(shell_.count("build_window"), 0u);
  EXPECT_EQ(window_.asked(), Asked{});
}

TEST_F(NoteWindowTest, AHiddenReadyWindowIsShownWhenItsPageAnswers) {
  ready_and_hidden();
  window_.open(shell_);
  EXPECT_THAT(shell_.calls(), ElementsAre("emit_to note open-note null"));
  EXPECT_FALSE(visible()) << "not before the page answers";
  EXPECT_TRUE(window_.ready(shell_));
  EXPECT_TRUE(visible());
  threads_.run_all();  // the watch: answered in time
  EXPECT_THAT(threads_.waits(), ElementsAre(3'000ms));
  EXPECT_EQ(shell_.count("destroy_window"), 0u);
  EXPECT_EQ(shell_.count("build_window"), 0u);
}

TEST_F(NoteWindowTest, ASilentPageIsMadeAgainAndTheNewOneShowsItself) {
  ready_and_hidden();
  window_.open(shell_);
  threads_.run_next();  // the watch
  EXPECT_EQ(shell_.count("destroy_window note"), 1u);
  EXPECT_EQ(shell_.count("build_window note"), 1u);
  EXPECT_THAT(log_text(), HasSubstr("[WARN] The note window didn't answer: making it again"));
  EXPECT_FALSE(visible());

  // Asked still: the new page's first ready shows it, centred.
  shell_.clear();
  EXPECT_TRUE(window_.ready(shell_));
  EXPECT_THAT(shell_.calls(), ElementsAre("set_window_position note 770,340", "show_window note", "focus_window note"));
}

TEST_F(NoteWindowTest, OnlyTheLatestOpeningsWatchMayRebuild) {
  ready_and_hidden();
  window_.open(shell_);
  window_.open(shell_);  // before the page answered the first
  ASSERT_EQ(threads_.queued(), 2u);
  threads_.run_next();
  EXPECT_EQ(shell_.count("destroy_window"), 0u) << "a later opening was sent";
  // Opening again while the rebuild is under way builds nothing more.
  shell_.before_build([&] { window_.open(shell_); });
  threads_.run_next();
  EXPECT_EQ(shell_.count("destroy_window"), 1u);
  EXPECT_EQ(shell_.count("build_window"), 1u);
  EXPECT_EQ(threads_.queued(), 0u);
}

TEST_F(NoteWindowTest, APageThatNeverAnsweredIsNotRebuilt) {
  sign_in();
  window_.make_ahead(shell_, app_, BuildDelay::None);
  threads_.run_all();
  window_.open(shell_);  // the page is still loading
  threads_.run_all();
  EXPECT_EQ(shell_.count("destroy_window"), 0u);
  EXPECT_TRUE(window_.ready(shell_));
  EXPECT_TRUE(visible());
}

TEST_F(NoteWindowTest, AShownNoteIsOnlyBroughtForwardAndIsCentredAgainAfterAClose) {
  ready_and_hidden();
  window_.open(shell_);
  ASSERT_TRUE(window_.ready(shell_));
  shell_.clear();
  window_.open(shell_);
  EXPECT_THAT(shell_.calls(), ElementsAre("unminimize_window note", "show_window note", "focus_window note"));
  EXPECT_TRUE(window_.ready(shell_));
  EXPECT_EQ(shell_.count("set_window_position"), 0u) << "keeps its place";

  window_.close(shell_);
  EXPECT_FALSE(visible());
  EXPECT_FALSE(window_.in_front(shell_));
  shell_.clear();
  window_.open(shell_);
  EXPECT_THAT(shell_.calls(), ElementsAre("emit_to note open-note null"));
  EXPECT_TRUE(window_.ready(shell_));
  EXPECT_EQ(shell_.count("set_window_position"), 1u);
}

TEST_F(NoteWindowTest, ClosingGivesTheKeyboardBackToTheProgramFromBefore) {
  ready_and_hidden();
  threads_.run_all();
  shell_.set_front_app(OTHER_APP);
  window_.open(shell_);
  ASSERT_TRUE(window_.ready(shell_));
  // Opened again from this program: the other one still gets it back.
  shell_.set_front_app(::getpid());
  window_.open(shell_);
  window_.close(shell_);
  threads_.run_all();
  EXPECT_EQ(shell_.count("activate_app 4242"), 1u);

  // Taken once: opened from this program only, nobody gets it back.
  window_.open(shell_);
  window_.ready(shell_);
  window_.close(shell_);
  threads_.run_all();
  EXPECT_EQ(shell_.count("activate_app"), 1u);
}

TEST_F(NoteWindowTest, ForgetTellsThePageToDropTheNoteAndHidesTheWindow) {
  ready_and_hidden();
  window_.open(shell_);
  ASSERT_TRUE(window_.ready(shell_));
  shell_.clear();
  window_.forget(shell_);
  EXPECT_THAT(shell_.calls(), ElementsAre("emit_to note drop-note null", "hide_window note"));
  EXPECT_TRUE(shell_.window(window_label::note)) << "kept for the next person";
  EXPECT_FALSE(window_.asked().asked);
  EXPECT_FALSE(window_.ready(shell_));
}

TEST_F(NoteWindowTest, AFailedBuildIsReportedOnlyToWhoAskedForTheNote) {
  sign_in();
  shell_.fail_builds("no display");
  window_.make_ahead(shell_, app_, BuildDelay::None);
  threads_.run_all();
  EXPECT_THAT(log_text(), HasSubstr("[WARN] Couldn't make the note window: no display"));
  EXPECT_EQ(shell_.count("emit action-error"), 0u);

  window_.open(shell_);
  threads_.run_all();
  EXPECT_EQ(shell_.count("build_window"), 2u) << "a failed build is tried again";
  EXPECT_THAT(shell_.calls(), ::testing::Contains(R"(emit action-error "Couldn't open the note. Try again.")"));
  EXPECT_FALSE(window_.asked().making);

  shell_.fail_builds(std::nullopt);
  window_.open(shell_);
  threads_.run_all();
  EXPECT_TRUE(window_.ready(shell_));
}

// Real threads: opens and a build ahead while one build is under way.
TEST_F(NoteWindowTest, OpensDuringABuildOnOtherThreadsGiveOneBuild) {
  sign_in();
  JoinedThreads threads;
  NoteWindow window(threads);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> building;
  std::atomic<bool> started{false};
  shell_.before_build([&, released] {
    if (!started.exchange(true)) building.set_value();
    released.wait();
  });
  window.open(shell_);
  building.get_future().wait();

  std::vector<std::thread> openers;
  for (int i = 0; i < 4; ++i) openers.emplace_back([&] { window.open(shell_); });
  window.make_ahead(shell_, app_, BuildDelay::None);
  for (auto& t : openers) t.join();
  shell_.before_build(nullptr);
  release.set_value();
  threads.join();

  EXPECT_EQ(shell_.count("build_window"), 1u);
  EXPECT_TRUE(window.ready(shell_));
  EXPECT_TRUE(visible());
}

}  // namespace
}  // namespace quorvane_lib::quick_note
