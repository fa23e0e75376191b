#include "tracker-macos/system/linux/input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "tracker-core/checked.h"
#include "tracker-core/clock.h"
#include "tracker-macos/system/linux/x11.h"

namespace tracker_macos::linux_system {
namespace {

using tracker_core::checked::clamp_float;

// The Mac's event type numbers the monitor reads.
constexpr std::uint32_t LEFT_DOWN = 1, LEFT_UP = 2, RIGHT_DOWN = 3, RIGHT_UP = 4, MOVED = 5, LEFT_DRAGGED = 6,
                        RIGHT_DRAGGED = 7, KEY_DOWN = 10, KEY_UP = 11, FLAGS_CHANGED = 12, SCROLL = 22,
                        OTHER_DOWN = 25, OTHER_UP = 26, OTHER_DRAGGED = 27;

constexpr std::uint64_t bits(std::initializer_list<std::uint32_t> types) {
  std::uint64_t mask = 0;
  for (std::uint32_t t : types) mask |= std::uint64_t{1} << t;
  return mask;
}

constexpr std::uint64_t KEY_TYPES = bits({KEY_DOWN, KEY_UP, FLAGS_CHANGED});
constexpr std::uint64_t BUTTON_TYPES = bits({LEFT_DOWN, LEFT_UP, RIGHT_DOWN, RIGHT_UP, OTHER_DOWN, OTHER_UP, SCROLL});
constexpr std::uint64_t MOTION_TYPES = bits({MOVED, LEFT_DRAGGED, RIGHT_DRAGGED, OTHER_DRAGGED, SCROLL});

// X buttons 4 to 7 are the scroll wheel's notches.
bool is_wheel(std::uint32_t button) { return button >= 4 && button <= 7; }

double fixed(const xcb_input_fp3232_t& v) { return v.integral + v.frac / 4294967296.0; }

std::int64_t mono_ns() { return tracker_core::SystemClock::instance().mono_ns(); }

}  // namespace

XInput::XInput(std::string display)
    : display_(std::move(display)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

XInput::~XInput() { remove_tap(); }

bool XInput::create_tap(std::uint64_t event_mask) {
  remove_tap();
  std::uint32_t xi_mask = 0;
  if ((event_mask & KEY_TYPES) != 0) xi_mask |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
  if ((event_mask & BUTTON_TYPES) != 0) {
    xi_mask |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
  }
  if ((event_mask & MOTION_TYPES) != 0) xi_mask |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
  if (xi_mask == 0 || !open(xi_mask)) return false;
  selected_ = xi_mask;
  return true;
}

bool XInput::open(std::uint32_t mask) {
  conn_ = x11::connect(display_);
  if (conn_ == nullptr) return false;
  // Raw events reach a client on the root window only from XInput 2.2 on.
  const x11::Reply<xcb_input_xi_query_version_reply_t> version(
      x11::has_extension(conn_, xcb_input_id)
          ? xcb_input_xi_query_version_reply(conn_, xcb_input_xi_query_version(conn_, 2, 2), nullptr)
          : nullptr);
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2) ||
      !select(mask)) {
    remove_tap();
    return false;
  }
  xi_opcode_ = xcb_get_extension_data(conn_, &xcb_input_id)->major_opcode;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  screen_width_ = screen->width_in_pixels;
  screen_height_ = screen->height_in_pixels;
  read_devices();
  return true;
}

bool XInput::select(std::uint32_t mask) {
  // Raw events once per master device (with the slave that made them as
  // the source); device changes, which may only be asked for all devices.
  struct Entry {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  };
  const std::array<Entry, 2> entries{{
      {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask},
      {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY},
  }};
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  const auto cookie = xcb_input_xi_select_events_checked(conn_, root, static_cast<std::uint16_t>(entries.size()),
                                                         &entries[0].head);
  const x11::Reply<xcb_generic_error_t> error(xcb_request_check(conn_, cookie));
  return !error;
}

void XInput::remove_tap() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
  conn_ = nullptr;
  devices_.clear();
}

bool XInput::tap_enabled() { return conn_ != nullptr && xcb_connection_has_error(conn_) == 0; }

void XInput::enable_tap() {
  // The tap only stops when the server went away: a new connection brings
  // it back if the server is there again.
  if (conn_ != nullptr && xcb_connection_has_error(conn_) == 0) return;
  const std::uint32_t wanted = selected_;
  remove_tap();
  if (wanted != 0) open(wanted);
}

void XInput::read_devices() {
  devices_.clear();
  const x11::Reply<xcb_input_xi_query_device_reply_t> reply(
      xcb_input_xi_query_device_reply(conn_, xcb_input_xi_query_device(conn_, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!reply) return;

  const char XTEST_DEVICE[] = "XTEST Device";
  const x11::Reply<xcb_intern_atom_reply_t> xtest(
      xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 1, sizeof XTEST_DEVICE - 1, XTEST_DEVICE), nullptr));

  std::vector<std::pair<std::uint16_t, xcb_input_xi_get_property_cookie_t>> asked;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem > 0; xcb_input_xi_device_info_next(&it)) {
    const xcb_input_xi_device_info_t* info = it.data;
    Device& device = devices_[info->deviceid];
    for (auto c = xcb_input_xi_device_info_classes_iterator(info); c.rem > 0; xcb_input_device_class_next(&c)) {
      if (c.data->type == XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR) {
        const auto* v = reinterpret_cast<const xcb_input_valuator_class_t*>(c.data);
        device.axes[v->number] = Axis{v->mode == XCB_INPUT_VALUATOR_MODE_ABSOLUTE, fixed(v->min), fixed(v->max), {}};
      } else if (c.data->type == XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) {
        device.scroll_axes.insert(reinterpret_cast<const xcb_input_scroll_class_t*>(c.data)->number);
      }
    }
    if (xtest && xtest->atom != XCB_ATOM_NONE) {
      asked.emplace_back(info->deviceid,
                         xcb_input_xi_get_property(conn_, info->deviceid, 0, xtest->atom, XCB_ATOM_ANY, 0, 1));
    }
  }
  for (const auto& [id, cookie] : asked) {
    const x11::Reply<xcb_input_xi_get_property_reply_t> prop(xcb_input_xi_get_property_reply(conn_, cookie, nullptr));
    devices_[id].posted = prop && prop->type != XCB_ATOM_NONE;
  }
}

InputWait XInput::wait(std::int64_t until_mono_ns, const Also& also) {
  for (;;) {
    if (conn_ != nullptr) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_)) {
        const x11::Reply<xcb_generic_event_t> event(raw);
        if (auto translated = translate(event.get())) return InputWait{InputWait::Kind::Event, *translated};
      }
    }
    const std::int64_t now = mono_ns();
    if (now >= until_mono_ns) return InputWait{InputWait::Kind::TimedOut, {}};

    std::array<pollfd, 4> fds{{{wake_fd_.get(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}}};
    if (tap_enabled()) fds[1].fd = xcb_get_file_descriptor(conn_);
    if (also.fds) {
      const std::array<int, 2> others = also.fds();
      fds[2].fd = others[0];
      fds[3].fd = others[1];
    }
    const std::int64_t left = until_mono_ns - now;
    const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    const int n = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (n < 0 && errno != EINTR) return InputWait{InputWait::Kind::TimedOut, {}};
    // A descriptor that was closed meanwhile shows as not valid: handling
    // it finds that out, and the next turn reads the new one.
    const bool other = (fds[2].fd >= 0 && fds[2].revents != 0) || (fds[3].fd >= 0 && fds[3].revents != 0);
    if (other && also.handle && also.handle()) return InputWait{InputWait::Kind::ClockInput, {}};
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      if (::read(wake_fd_.get(), &count, sizeof count) == sizeof count) return InputWait{InputWait::Kind::Woken, {}};
    }
  }
}

void XInput::wake() {
  const std::uint64_t one = 1;
  // The counter only fails to grow when it is already far past one wake.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

std::optional<InputEvent> XInput::translate(const xcb_generic_event_t* event) {
  if ((event->response_type & 0x7F) != XCB_GE_GENERIC) return std::nullopt;
  const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
  if (ge->extension != xi_opcode_) return std::nullopt;
  if (ge->event_type == XCB_INPUT_HIERARCHY) {
    read_devices();
    return std::nullopt;
  }
  if (ge->event_type < XCB_INPUT_RAW_KEY_PRESS || ge->event_type > XCB_INPUT_RAW_MOTION) return std::nullopt;
  const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
  Device& device = devices_[raw->sourceid];

  std::optional<InputEvent> out;
  switch (ge->event_type) {
    case XCB_INPUT_RAW_KEY_PRESS: out = InputEvent{.type = KEY_DOWN}; break;
    case XCB_INPUT_RAW_KEY_RELEASE: out = InputEvent{.type = KEY_UP}; break;
    case XCB_INPUT_RAW_BUTTON_PRESS: out = button(raw->detail, true, raw->flags, device); break;
    case XCB_INPUT_RAW_BUTTON_RELEASE: out = button(raw->detail, false, raw->flags, device); break;
    case XCB_INPUT_RAW_MOTION: out = motion(event, device); break;
    default: break;
  }
  if (out) out->poster_pid = device.posted ? UNKNOWN_POSTER : 0;
  return out;
}

std::optional<InputEvent> XInput::button(std::uint32_t button, bool press, std::uint32_t flags, Device& device) {
  if (is_wheel(button)) {
    // A wheel that scrolls smoothly also reports each notch as a button the
    // server makes up; the movement itself was already given.
    if (!press || (flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED) != 0) return std::nullopt;
    return InputEvent{.type = SCROLL};
  }
  const std::uint32_t bit = button == 1 ? 1 : button == 3 ? 2 : 4;
  if (press) {
    device.held |= bit;
  } else {
    device.held &= ~bit;
  }
  switch (bit) {
    case 1: return InputEvent{.type = press ? LEFT_DOWN : LEFT_UP};
    case 2: return InputEvent{.type = press ? RIGHT_DOWN : RIGHT_UP};
    default: return InputEvent{.type = press ? OTHER_DOWN : OTHER_UP};
  }
}

std::optional<InputEvent> XInput::motion(const xcb_generic_event_t* event, Device& device) {
  const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
  const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(raw);
  const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues(raw);
  const int count = xcb_input_raw_button_press_axisvalues_length(raw);

  double dx = 0, dy = 0;
  bool moved = false, scrolled = false;
  int k = 0;
  for (std::uint16_t word = 0; word < raw->valuators_len; ++word) {
    for (std::uint32_t bitset = mask[word]; bitset != 0 && k < count; bitset &= bitset - 1) {
      const auto number = static_cast<std::uint16_t>(word * 32 + std::countr_zero(bitset));
      const double value = fixed(values[k++]);
      const auto axis = device.axes.find(number);
      double delta = value;
      if (axis != device.axes.end() && axis->second.absolute) {
        Axis& a = axis->second;
        const double span = a.max - a.min;
        const double pixels = number == 0 ? screen_width_ : screen_height_;
        delta = a.last && span > 0 ? (value - *a.last) * pixels / span : 0;
        a.last = value;
      }
      if (device.scroll_axes.contains(number)) {
        scrolled = scrolled || delta != 0;
      } else if (number == 0) {
        dx = delta;
        moved = true;
      } else if (number == 1) {
        dy = delta;
        moved = true;
      }
    }
  }
  if (!moved) return scrolled ? std::optional(InputEvent{.type = SCROLL}) : std::nullopt;
  const std::uint32_t type = (device.held & 1) != 0   ? LEFT_DRAGGED
                             : (device.held & 2) != 0 ? RIGHT_DRAGGED
                             : (device.held & 4) != 0 ? OTHER_DRAGGED
                                                      : MOVED;
  return InputEvent{.type = type,
                    .delta_x = clamp_float<std::int64_t>(std::round(dx)),
                    .delta_y = clamp_float<std::int64_t>(std::round(dy))};
}

}  // namespace tracker_macos::linux_system
