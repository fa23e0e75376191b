#include "apps/desktop/app/state/answered.h"

#include <algorithm>
#include <utility>

namespace quorvane_lib::state {
namespace {

bool approved(const store::RequestView& r) { return r.status == "approved"; }

}  // namespace

void Answered::add(store::RequestView request) {
  forget(request.id);
  waiting_.push_back(std::move(request));
}

std::optional<store::RequestView> Answered::shown() const {
  const auto other = std::find_if(waiting_.rbegin(), waiting_.rend(), [](const auto& r) { return !approved(r); });
  if (other != waiting_.rend()) return *other;
  if (waiting_.empty()) return std::nullopt;
  return waiting_.back();
}

void Answered::dismiss_shown() {
  if (const auto shown_now = shown()) forget(shown_now->id);
}

void Answered::forget(std::string_view request_id) {
  std::erase_if(waiting_, [&](const store::RequestView& r) { return r.id == request_id; });
}

}  // namespace quorvane_lib::state
