#pragma once
// The store's tests use the core's temporary folders.

#include "tracker-core/testing/temp_folder.h"

namespace quorvane_lib::store::testing {
using tracker_core::testing::TempFolder;
}  // namespace quorvane_lib::store::testing
