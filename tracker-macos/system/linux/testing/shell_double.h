#pragma once
// A stand-in for GNOME Shell's extensions service on the test's own session
// bus ($DBUS_SESSION_BUS_ADDRESS), as far as installing the program's
// extension asks it: the Shell's version, whether extensions are on, what
// it knows of the extension, and switching it on.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "tracker-core/testing/poll.h"
#include "tracker-macos/system/linux/testing/bus_double.h"

namespace tracker_macos::linux_system::testing {

class ShellDouble {
 public:
  // `known`: the Shell has seen the extension (its state), or not.
  ShellDouble(std::string version, bool extensions_on, std::optional<double> known) : known_(known) {
    std::map<std::string, GVariant*> properties{{"ShellVersion", g_variant_new_string(version.c_str())},
                                               {"UserExtensionsEnabled", g_variant_new_boolean(extensions_on)}};
    // The name may still be another stand-in's, just gone (its bus slow to
    // tell on a busy machine).
    ready_ = bus_.ready() &&
             tracker_core::testing::poll_until([this] { return bus_.own("org.gnome.Shell"); }, std::chrono::seconds(60),
                                               std::chrono::milliseconds(20)) &&
             bus_.serve("/org/gnome/Shell", XML, [this](const BusDouble::Call& c) { return answer(c); }, properties);
  }

  bool ready() const { return ready_; }
  int enabled() const { return enabled_; }

 private:
  static constexpr const char* XML =
      "<node><interface name='org.gnome.Shell.Extensions'>"
      "<method name='GetExtensionInfo'><arg type='s' direction='in'/><arg type='a{sv}' direction='out'/></method>"
      "<method name='EnableExtension'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>"
      "<property name='ShellVersion' type='s' access='read'/>"
      "<property name='UserExtensionsEnabled' type='b' access='read'/>"
      "</interface></node>";

  BusDouble::Reply answer(const BusDouble::Call& c) {
    if (c.method == "EnableExtension") {
      ++enabled_;
      return BusDouble::value(g_variant_new("(b)", known_.has_value()));
    }
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE("a{sv}"));
    if (known_) g_variant_builder_add(&info, "{sv}", "state", g_variant_new_double(*known_));
    return BusDouble::value(g_variant_new("(a{sv})", &info));
  }

  BusDouble bus_;
  std::optional<double> known_;
  std::atomic<int> enabled_{0};
  bool ready_ = false;
};

}  // namespace tracker_macos::linux_system::testing
