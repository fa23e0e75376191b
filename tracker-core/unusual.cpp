#include "tracker-core/unusual.h"

#include <algorithm>
#include <utility>

#include "tracker-core/checked.h"
#include "tracker-core/json.h"

namespace tracker_core {

std::string_view to_text(UnusualReason reason) {
  switch (reason) {
    case UnusualReason::ProgramInput: return "program_input";
    case UnusualReason::MachineInput: return "machine_input";
    case UnusualReason::PointerOnly: return "pointer_only";
    case UnusualReason::SingleKeys: return "single_keys";
  }
  return "program_input";
}

std::optional<UnusualReason> parse_unusual_reason(std::string_view text) {
  for (auto r : {UnusualReason::ProgramInput, UnusualReason::MachineInput, UnusualReason::PointerOnly,
                 UnusualReason::SingleKeys}) {
    if (to_text(r) == text) return r;
  }
  return std::nullopt;
}

json::Out reason_json(std::optional<UnusualReason> reason) {
  if (!reason) return nullptr;
  return std::string(to_text(*reason));
}

namespace {

bool lingering(UnusualReason r) { return r == UnusualReason::PointerOnly || r == UnusualReason::SingleKeys; }

std::int64_t since(std::int64_t now, std::int64_t then) { return checked::sat_sub(now, then); }

}  // namespace

Unusual UnusualWatch::closed(Unusual period, std::int64_t end) {
  period.ended = std::max(end, period.started);
  floor_ = std::max(floor_, *period.ended);
  return period;
}

std::optional<Unusual> UnusualWatch::close(std::int64_t end) {
  pointer_mark_.reset();
  run_.reason.reset();
  if (!open_) return std::nullopt;
  Unusual period = closed(std::move(*open_), end);
  open_.reset();
  return period;
}

std::vector<Unusual> UnusualWatch::on_reading(const std::string& session, std::int64_t now,
                                              const UnusualReading& reading) {
  std::vector<Unusual> out;
  if (!last_reason_) last_reason_ = now;
  const std::int64_t prev = *last_reason_;
  const bool quiet = since(now, prev) >= kQuietMs;
  const bool counted = !reading.counted.empty();

  bool kept_open = false;
  if (std::optional<Unusual> period = std::exchange(open_, std::nullopt)) {
    std::optional<std::int64_t> end;
    if (counted) {
      end = reading.counted.front();
    } else if (!reading.idle) {
      end = now;
    } else if (!reading.reason && quiet) {
      end = prev;
    }
    if (end) {
      out.push_back(closed(std::move(*period), *end));
    } else {
      open_ = std::move(period);
      kept_open = true;
      if (quiet) pointer_mark_.reset();
    }
  }
  if (!kept_open && (counted || quiet)) {
    pointer_mark_.reset();
    if (counted) run_.reason.reset();
  }

  if (reading.reason) last_reason_ = now;

  if (const auto t = reading.reason) {
    const bool same = run_.reason && (*t == *run_.reason || (lingering(*t) && lingering(*run_.reason)));
    if (same && since(now, run_.last) <= kRunLapseMs) {
      run_.count = checked::sat_add<std::uint32_t>(run_.count, 1);
      run_.last = now;
    } else {
      run_ = Run{.start = reading.since.value_or(now), .last = now, .reason = t, .count = 1};
    }
  } else if (since(now, run_.last) > kRunLapseMs || !run_.reason) {
    run_.reason.reset();
    run_.count = 0;
    return out;
  }

  if (run_.reason && lingering(*run_.reason) && run_.count > 1 && !pointer_mark_) pointer_mark_ = run_.start;

  if (!reading.reason || counted || kept_open || !reading.idle) return out;
  const UnusualReason t = *reading.reason;
  std::optional<std::int64_t> start;
  switch (t) {
    case UnusualReason::ProgramInput: start = reading.start_floor; break;
    case UnusualReason::PointerOnly:
      if (run_.reason && run_.count >= 2 && pointer_mark_ && since(now, *pointer_mark_) >= kPointerRunMs) {
        start = std::max(*pointer_mark_, reading.start_floor);
      }
      break;
    case UnusualReason::MachineInput:
    case UnusualReason::SingleKeys:
      if (run_.reason && run_.count >= 2) start = std::max(run_.start, reading.start_floor);
      break;
  }
  if (!start) return out;

  Unusual period;
  period.id = ids_->new_v7(now);
  period.session = session;
  period.started = std::max(*start, floor_);
  period.reason = t;
  if (t == UnusualReason::ProgramInput && !reading.programs.empty()) period.detail = reading.programs.front();
  run_.reason.reset();
  open_ = period;
  out.push_back(std::move(period));
  return out;
}

}  // namespace tracker_core
