#pragma once
// What the log received while an action ran: the lines go to a file of the
// test's own (and not to the terminal), read back afterwards.

#include <fstream>
#include <sstream>
#include <string>

#include "tracker-core/log.h"
#include "tracker-core/testing/logger_reset.h"
#include "tracker-core/testing/temp_folder.h"

namespace tracker_core::testing {

template <typename F>
std::string logged(F action) {
  TempFolder folder;
  {
    LoggerReset reset;
    log::set_stdout(false);
    EXPECT_TRUE(log::open_file(folder.file("test.log")));
    action();
  }
  std::ifstream in(folder.file("test.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tracker_core::testing
