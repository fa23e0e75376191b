#pragma once
// The projects a test offers the user.

#include <optional>
#include <string>
#include <utility>

#include "apps/desktop/app/api/records.h"

namespace quorvane_lib::testing {

// Where a project sits, and its colour.
struct ProjectDetails {
  std::optional<std::string> space{};
  std::optional<std::string> client{};
  std::string color = "blue";
};

// A project whose name is its id when none is given.
inline api::ProjectOption project(std::string id, std::string name = "", ProjectDetails details = {}) {
  api::ProjectOption p;
  p.id = std::move(id);
  p.name = name.empty() ? p.id : std::move(name);
  p.space = std::move(details.space);
  p.client = std::move(details.client);
  p.color = std::move(details.color);
  return p;
}

}  // namespace quorvane_lib::testing
