#pragma once
// A scripted failure of the fake service on one of the API's paths.

#include <string>
#include <utility>

#include "apps/desktop/app/api/api.h"
#include "tools/fake-service/fake_service.h"

namespace quorvane_lib::testing {

// path: under the API base, e.g. "/sync"; skip: matching requests let
// through first.
inline fake_service::Fault fault_on(std::string path, fake_service::FaultKind kind, int status = 200,
                                    std::string body = {}, int skip = 0) {
  fake_service::Fault f;
  f.path = std::string(api::API_PATH) + std::move(path);
  f.kind = kind;
  f.status = status;
  f.body = std::move(body);
  f.skip = skip;
  return f;
}

}  // namespace quorvane_lib::testing
