#include "tracker-macos/mac_impl/input.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "tracker-core/checked.h"
#include "tracker-core/log.h"
#include "tracker-core/system_words.h"
#include "tracker-core/threads.h"
#include "tracker-macos/mac_impl/processes.h"

namespace tracker_macos::mac_impl::input {
namespace {

using tracker_core::checked::clamp_float;
using tracker_core::checked::clamp_int;
using tracker_core::checked::floor_div;
using tracker_core::checked::sat_add;
using tracker_core::checked::sat_mul;
using tracker_core::checked::sat_sub;
using tracker_core::platform::InputDetail;
using tracker_core::platform::InputKinds;
using tracker_core::platform::Move;

constexpr std::string_view LOG_TARGET = "tracker_macos::mac_impl::input";
constexpr std::string_view THREAD_LOG_TARGET = "tracker_macos::mac_impl";

constexpr std::uint32_t TAP_DISABLED_BY_TIMEOUT = 0xFFFFFFFE;
constexpr std::uint32_t TAP_DISABLED_BY_USER_INPUT = 0xFFFFFFFF;

// Caps lock, shift, control, option, command, fn.
constexpr std::uint64_t MODIFIER_MASK = 0x9F0000;

constexpr std::int64_t DRAG_AFTER_PRESS_NS = 10'000'000'000;
constexpr std::int64_t CHANGE_NS = 50'000'000;     // the idle clock moved
constexpr std::int64_t SEEN_NS = 100'000'000;      // the tap delivered it
constexpr std::int64_t LONGEST_WAIT_NS = 3'600'000'000'000;

struct KindRow {
  std::uint32_t type;
  EventKind kind;
  std::uint32_t button;  // for presses, releases and drags: 1 left, 2 right, 4 other
};

// The tap's event types; any type not here is Other and is not asked for.
constexpr KindRow KINDS[] = {
    {1, EventKind::Press, 1},      {2, EventKind::Release, 1},   {3, EventKind::Press, 2},
    {4, EventKind::Release, 2},    {5, EventKind::Move, 0},      {6, EventKind::Drag, 1},
    {7, EventKind::Drag, 2},       {10, EventKind::KeyDown, 0},  {11, EventKind::KeyUp, 0},
    {12, EventKind::Modifier, 0},  {18, EventKind::Gesture, 0},  {19, EventKind::Other, 0},
    {20, EventKind::Other, 0},     {22, EventKind::Scroll, 0},   {25, EventKind::Press, 4},
    {26, EventKind::Release, 4},   {27, EventKind::Drag, 4},     {29, EventKind::Other, 0},
    {30, EventKind::Gesture, 0},   {31, EventKind::Gesture, 0},  {32, EventKind::Gesture, 0},
    {34, EventKind::Other, 0},
};

constexpr const KindRow* row_of(std::uint32_t type) {
  for (const KindRow& row : KINDS) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

constexpr std::uint64_t mask_of_kinds() {
  std::uint64_t mask = 0;
  for (const KindRow& row : KINDS) mask |= std::uint64_t{1} << row.type;
  return mask;
}
static_assert(mask_of_kinds() == 0x5EE5C1CFE);

std::int32_t add_sat(std::int32_t a, std::int32_t b) { return sat_add<std::int32_t>(a, b); }

std::uint32_t counted(std::atomic<std::uint32_t>& counter) { return counter.exchange(0); }

}  // namespace

EventKind kind_of(std::uint32_t type) {
  const KindRow* row = row_of(type);
  return row ? row->kind : EventKind::Other;
}

std::uint64_t tap_mask() { return mask_of_kinds(); }

// ---- Seconds

Seconds::Seconds() { list_.reserve(FRESH_ROOM); }

void Seconds::note(std::int64_t epoch_ms) {
  const std::int64_t second = floor_div(epoch_ms, 1000) * 1000;
  if (second == last_.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // the tracker is taking the list: drop it rather than wait
  list_.push_back(second);
  last_.store(second, std::memory_order_relaxed);
}

bool Seconds::last_is(std::int64_t epoch_ms) const {
  return last_.load(std::memory_order_relaxed) == floor_div(epoch_ms, 1000) * 1000;
}

std::vector<std::int64_t> Seconds::take() {
  std::vector<std::int64_t> fresh;
  fresh.reserve(FRESH_ROOM);
  std::lock_guard lock(mutex_);
  std::swap(fresh, list_);
  return fresh;
}

void Seconds::clear() {
  std::vector<std::int64_t> fresh;
  fresh.reserve(FRESH_ROOM);
  std::lock_guard lock(mutex_);
  std::swap(fresh, list_);
  last_.store(NONE, std::memory_order_relaxed);
}

// ---- Monitor: the tracker's side

Monitor::Monitor(MacSystem& system) : system_(system) { bins_.reserve(BIN_CAPACITY); }

void Monitor::want(Mode mode) {
  const auto value = static_cast<std::uint32_t>(mode);
  if (wanted_.exchange(value) != value && loop_open_.load()) system_.wake_input();
}

Mode Monitor::watching() const {
  switch (watch_state_.load()) {
    case 1: return Mode::Counting;
    case 2: return Mode::TellingApart;
    default: return Mode::Off;
  }
}

void Monitor::stop() {
  stopping_.store(true);
  system_.wake_input();
}

// ---- Monitor: the loop

void Monitor::run() {
  try {
    open();
    while (!stopping_.load()) step(INT64_MAX);
  } catch (const std::exception& e) {
    watch_state_.store(0);
    tracker_core::log::warn(LOG_TARGET, std::string("Mouse and keyboard can't be watched: ") + e.what());
  }
}

void Monitor::open() {
  if (const int err = system_.set_thread_class(ThreadClass::UserInteractive); err != 0) {
    tracker_core::log::warn(THREAD_LOG_TARGET, "Couldn't set the thread's quality of service: " + std::to_string(err));
  }
  // From here on a change of the wanted mode wakes the loop; reading it after
  // opening means no change can slip between the two.
  loop_open_.store(true);
  watch_as_wanted();
}

void Monitor::pump(std::int64_t until_mono_ns) {
  while (!stopping_.load() && system_.mono_ns() < until_mono_ns) step(until_mono_ns);
  // Timers due at the very deadline fire with it.
  if (!stopping_.load()) fire_due_timers();
}

void Monitor::step(std::int64_t until_mono_ns) {
  const std::int64_t now = system_.mono_ns();
  const std::int64_t longest = sat_add(now, LONGEST_WAIT_NS);
  const InputWait wait = system_.wait_input(std::min({until_mono_ns, next_timer_wake(), longest}),
                                            quiet_ ? ClockWatch::On : ClockWatch::Off);
  switch (wait.kind) {
    case InputWait::Kind::Event:
      wake_poll();
      on_event(wait.event);
      break;
    case InputWait::Kind::ClockInput: wake_poll(); break;
    case InputWait::Kind::Woken: watch_as_wanted(); break;
    case InputWait::Kind::TimedOut: break;
  }
  fire_due_timers();
}

std::int64_t Monitor::next_timer_wake() const {
  std::int64_t first = INT64_MAX;
  for (const Timer* t : {&poll_, &renew_}) {
    if (t->next_ns) first = std::min(first, *t->next_ns);
  }
  if (first == INT64_MAX) return first;
  // A timer due a little later can share this wake-up: delay it to that one.
  std::int64_t wake = first;
  for (const Timer* t : {&poll_, &renew_}) {
    if (t->next_ns && *t->next_ns <= sat_add(first, TIMER_TOLERANCE_NS)) wake = std::max(wake, *t->next_ns);
  }
  return wake;
}

void Monitor::fire_due_timers() {
  const auto due = [this](Timer& t) {
    const std::int64_t now = system_.mono_ns();
    if (!t.next_ns || *t.next_ns > now) return false;
    // A late timer fires once and keeps its beat.
    const std::int64_t behind = now - *t.next_ns;
    t.next_ns = sat_add(*t.next_ns, sat_mul(behind / t.every_ns + 1, t.every_ns));
    return true;
  };
  if (due(poll_)) on_poll();
  if (due(renew_)) retap();
}

// ---- Monitor: modes

void Monitor::watch_as_wanted() {
  const std::uint32_t wanted = wanted_.load();
  set(wanted == 1 ? Mode::Counting : wanted == 2 ? Mode::TellingApart : Mode::Off);
}

void Monitor::set(Mode mode) {
  if (mode == applied_) return;
  untap();
  poll_ = {};
  quiet_ = false;
  renew_ = {};
  reset_collected();
  if (epoch_offset_.load() == OFFSET_UNSET) {
    const std::int64_t wall = std::max<std::int64_t>(system_.wall_ms(), 0);
    epoch_offset_.store(sat_sub(wall, system_.mono_ns() / 1'000'000));
  }
  applied_ = mode;
  // The tap comes first so that the idle clock read here is the one each
  // poll will read: a hardware clock compared with the session's would show
  // a change that nobody made.
  if (mode == Mode::TellingApart) tap();
  last_input_ns_ = last_input(tapped_ ? EventSourceState::HidSystem : EventSourceState::CombinedSession);
  last_tap_event_.store(system_.mono_ns());
  misses_ = 0;
  const std::int64_t now = system_.mono_ns();
  if (mode != Mode::Off) poll_ = Timer{sat_add(now, POLL_NS), POLL_NS};
  if (mode == Mode::TellingApart) renew_ = Timer{sat_add(now, RENEW_NS), RENEW_NS};
  watch_state_.store(mode == Mode::Off ? 0 : tapped_ ? 2 : 1);
}

void Monitor::reset_collected() {
  for (Source* s : {&person_, &program_}) {
    s->moves.store(0);
    s->presses.store(0);
    s->key_downs.store(0);
    s->key_ups.store(0);
    s->seconds.clear();
    s->key_seconds.clear();
  }
  unseen_.clear();
  secure_.clear();
  person_buttons_ = {};
  program_buttons_ = {};
  open_bin_.reset();
  pending_count_ = 0;
  std::lock_guard lock(bins_mutex_);
  bins_.clear();
  bins_.reserve(BIN_CAPACITY);
}

void Monitor::tap() {
  if (tapped_) return;
  if (!system_.permission_allowed(Permission::InputMonitoring)) {
    if (!permission_asked_) {
      permission_asked_ = true;
      system_.request_permission(Permission::InputMonitoring);
      tracker_core::log::warn(LOG_TARGET, "Input Monitoring isn't allowed: all input counts until the person allows it");
    }
    return;
  }
  window_server_ = processes::window_server_pid(system_).value_or(0);
  modifiers_ = 0;
  if (!system_.create_tap(tap_mask())) {
    constexpr tracker_core::SystemText REFUSED{
        .on_mac = "Input can't be told apart: macOS didn't accept the tap, so all input counts",
        .on_windows = "Input can't be told apart: Windows didn't accept the hook, so all input counts",
        .on_linux = "Input can't be told apart: no X server took the input watch, so all input counts",
    };
    tracker_core::log::warn(LOG_TARGET, REFUSED.here());
    return;
  }
  system_.enable_tap();
  tapped_ = true;
}

void Monitor::untap() {
  if (!tapped_) return;
  tapped_ = false;
  system_.remove_tap();
}

void Monitor::retap() {
  if (applied_ != Mode::TellingApart) return;
  untap();
  tap();
  last_input_ns_ = last_input(tapped_ ? EventSourceState::HidSystem : EventSourceState::CombinedSession);
  watch_state_.store(tapped_ ? 2 : 1);
}

std::int64_t Monitor::last_input(EventSourceState state) {
  const std::int64_t now = system_.mono_ns();
  const double seconds = system_.seconds_since_input(state);
  if (!std::isfinite(seconds) || seconds <= 0) return now;
  return std::max<std::int64_t>(sat_sub(now, clamp_float<std::int64_t>(seconds * 1e9)), 0);
}

std::int64_t Monitor::epoch_ms_at(std::int64_t mono_ns) const {
  return sat_add(epoch_offset_.load(), mono_ns / 1'000'000);
}

// ---- Monitor: events

void Monitor::on_event(const InputEvent& event) {
  if (event.type == TAP_DISABLED_BY_TIMEOUT || event.type == TAP_DISABLED_BY_USER_INPUT) {
    if (tapped_) system_.enable_tap();
    return;
  }
  const std::int64_t now = system_.mono_ns();
  last_tap_event_.store(now);

  const bool by_person = event.poster_pid == 0 || (window_server_ != 0 && event.poster_pid == window_server_);
  Source& src = by_person ? person_ : program_;
  Buttons& buttons = by_person ? person_buttons_ : program_buttons_;
  const std::int64_t ms = epoch_ms_at(now);
  const std::int32_t dx = clamp_int<std::int32_t>(event.delta_x);
  const std::int32_t dy = clamp_int<std::int32_t>(event.delta_y);

  const KindRow* row = row_of(event.type);
  const EventKind kind = row ? row->kind : EventKind::Other;
  bool moved = false;
  switch (kind) {
    case EventKind::Move:
      src.moves.fetch_add(1);
      moved = true;
      break;
    case EventKind::Drag:
      src.moves.fetch_add(1);
      if ((dx != 0 || dy != 0) && sat_sub(now, buttons.last_press_ns) <= DRAG_AFTER_PRESS_NS) src.seconds.note(ms);
      moved = true;
      break;
    case EventKind::Press:
      src.presses.fetch_add(1);
      // A press starts a drag's 10 s unless another button is already held.
      if (buttons.held == 0 || (buttons.held & row->button) != 0) buttons.last_press_ns = now;
      buttons.held |= row->button;
      src.seconds.note(ms);
      break;
    case EventKind::Release: buttons.held &= ~row->button; break;
    case EventKind::Scroll:
      if (event.momentum_phase != 0) break;  // the trackpad coasting on its own
      src.presses.fetch_add(1);
      src.seconds.note(ms);
      break;
    case EventKind::Gesture:
      src.presses.fetch_add(1);
      src.seconds.note(ms);
      break;
    case EventKind::KeyDown:
      // No second here: a held key repeats key downs but is one key second.
      src.key_downs.fetch_add(1);
      break;
    case EventKind::KeyUp:
      src.key_ups.fetch_add(1);
      src.seconds.note(ms);
      src.key_seconds.note(ms);
      break;
    case EventKind::Modifier: {
      const int now_held = std::popcount(event.flags & MODIFIER_MASK);
      const int before = std::popcount(modifiers_ & MODIFIER_MASK);
      modifiers_ = event.flags;
      if (now_held > before) {
        src.key_downs.fetch_add(1);
      } else if (now_held < before) {
        src.key_ups.fetch_add(1);
        src.seconds.note(ms);
        src.key_seconds.note(ms);
      }
      break;
    }
    case EventKind::Other: break;
  }

  if (src.seconds.last_is(ms)) last_counted_event_ = now;
  if (!moved || !by_person) return;
  if (open_bin_ && now - open_bin_->start < BIN_NS) {
    open_bin_->dx = add_sat(open_bin_->dx, dx);
    open_bin_->dy = add_sat(open_bin_->dy, dy);
    open_bin_->end = now;
    return;
  }
  if (open_bin_) store(*open_bin_);
  open_bin_ = Bin{now, now, dx, dy};
}

void Monitor::store(const Bin& bin) {
  std::unique_lock lock(bins_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (pending_count_ < PENDING_CAPACITY) pending_[pending_count_++] = bin;
    return;
  }
  for (std::size_t i = 0; i < pending_count_; ++i) {
    if (bins_.size() < BIN_CAPACITY) bins_.push_back(pending_[i]);
  }
  pending_count_ = 0;
  if (bins_.size() < BIN_CAPACITY) bins_.push_back(bin);
}

void Monitor::flush_pending() {
  std::array<Bin, PENDING_CAPACITY> waiting = pending_;
  const std::size_t count = std::exchange(pending_count_, 0);
  for (std::size_t i = 0; i < count; ++i) store(waiting[i]);
}

void Monitor::on_poll() {
  const std::int64_t now = system_.mono_ns();
  if (open_bin_ && now - open_bin_->start >= BIN_NS) {
    store(*std::exchange(open_bin_, std::nullopt));
  } else {
    flush_pending();
  }

  const std::int64_t last = last_input(tapped_ ? EventSourceState::HidSystem : EventSourceState::CombinedSession);
  const std::int64_t change = last > last_input_ns_ ? last - last_input_ns_ : last_input_ns_ - last;
  last_input_ns_ = last;
  const bool changed = change > CHANGE_NS;
  const std::int64_t ms = epoch_ms_at(last);
  if (!tapped_) {
    if (changed) unseen_.note(ms);  // without a tap, all input is unseen
    rest_if_quiet(changed);
    return;
  }
  const bool tap_was_on = system_.tap_enabled();
  if (!tap_was_on) system_.enable_tap();
  rest_if_quiet(changed || !tap_was_on);
  if (!changed) return;
  const bool sees_all = system_.tap_sees_all_input();
  if (last <= sat_add(sees_all ? last_tap_event_.load() : last_counted_event_, SEEN_NS)) {
    misses_ = 0;
  } else if (system_.secure_input_on()) {
    // Secure text entry hides keys from every tap: input, but no miss.
    unseen_.note(ms);
    secure_.note(ms);
    misses_ = 0;
  } else if (!sees_all) {
    // Input to programs the tap can't see is the person's all the same,
    // counted as without a tap.
    unseen_.note(ms);
    misses_ = 0;
  } else if (++misses_ >= MISSES_BEFORE_RETAP) {
    misses_ = 0;
    retap();
  }
}

void Monitor::rest_if_quiet(bool busy) {
  quiet_ = false;
  // A bin still open or waiting for the lock needs the next poll.
  if (busy || open_bin_ || pending_count_ != 0 || !poll_.next_ns || !system_.idle_clock_tells()) return;
  quiet_ = true;
  poll_.next_ns = sat_add(*poll_.next_ns, QUIET_POLL_NS - POLL_NS);
}

void Monitor::wake_poll() {
  if (!std::exchange(quiet_, false) || !poll_.next_ns) return;
  // The next beat of the poll as it ran before the quiet spell, so that
  // the input is handled as at any other poll.
  const std::int64_t now = system_.mono_ns();
  if (*poll_.next_ns > now) poll_.next_ns = *poll_.next_ns - (*poll_.next_ns - now) / POLL_NS * POLL_NS;
}

// ---- InputWatch

namespace {
std::atomic<bool> STARTED{false};
}  // namespace

InputWatch InputWatch::start(MacSystem& system) {
  // The one monitor lives as long as the process, as does its thread.
  static Monitor* const monitor = new Monitor(system);
  if (!STARTED.exchange(true)) {
    auto started = tracker_core::threads::start("input-watch", [] {
      monitor->system_.name_thread("input-watch");
      monitor->run();
    });
    if (!started)
      tracker_core::log::warn(LOG_TARGET, "Mouse and keyboard can't be watched: " + started.error().message());
  }
  return InputWatch(*monitor);
}

InputWatch::InputWatch(Monitor& monitor) : monitor_(&monitor), spare_(std::make_unique<Spare>()) {
  spare_->bins.reserve(BIN_CAPACITY);
}

std::optional<InputDetail> InputWatch::drain(std::int64_t now_ms) {
  Monitor& m = *monitor_;
  const std::uint32_t wanted = m.wanted_.load();
  if (wanted != 1 && wanted != 2) return std::nullopt;

  // One reading of the monotonic clock serves the offset, the cut-off and
  // the conversion of bin times, so they agree with each other.
  const std::int64_t mono = m.system_.mono_ns();
  m.epoch_offset_.store(sat_sub(now_ms, mono / 1'000'000));
  if (m.watch_state_.load() == 0) return InputDetail{};

  InputDetail detail;
  {
    std::lock_guard lock(spare_->mutex);
    std::vector<Bin>& bins = spare_->bins;
    bins.clear();
    {
      std::lock_guard shared(m.bins_mutex_);
      std::swap(bins, m.bins_);
    }
    // Bins stored after the clock was read end after now: they go to the
    // next drain instead of being lost.
    std::vector<Bin> later;
    const std::int64_t now_us = sat_mul<std::int64_t>(now_ms, 1000);
    const auto add = [&](const Bin& bin) {
      if (bin.end > mono) {
        later.push_back(bin);
        return;
      }
      detail.person.moves.push_back(Move{sat_sub(now_us, (mono - bin.end) / 1000), bin.dx, bin.dy});
    };
    detail.person.moves.reserve(spare_->later.size() + bins.size());
    for (const Bin& bin : spare_->later) add(bin);
    for (const Bin& bin : bins) add(bin);
    spare_->later = std::move(later);
  }

  const auto kinds = [](Source& s, InputKinds& out) {
    out.pointer_moves = counted(s.moves);
    out.pointer_actions = counted(s.presses);
    out.key_downs = counted(s.key_downs);
    out.key_ups = counted(s.key_ups);
    out.seconds = s.seconds.take();
    out.key_seconds = s.key_seconds.take();
  };
  kinds(m.person_, detail.person);
  kinds(m.program_, detail.program);
  detail.unseen_seconds = m.unseen_.take();
  detail.unseen_key_seconds = m.secure_.take();
  return detail;
}

}  // namespace tracker_macos::mac_impl::input
