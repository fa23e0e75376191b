#include "apps/desktop/app/shortcuts/portal_hot_keys.h"

#include <gio/gio.h>

#include <algorithm>
#include <list>
#include <utility>

#include "apps/desktop/app/shortcuts/shortcuts.h"
#include "tracker-core/log.h"
#include "tracker-core/unicode.h"
#include "tracker-macos/system/linux/dbus.h"

namespace quorvane_lib::shortcuts {

namespace {

constexpr std::string_view LOG_TARGET = "quorvane_lib::shortcuts";
namespace dbus = tracker_macos::linux_system::dbus;
namespace portal = dbus::portal;

constexpr const char* PORTAL = portal::SERVICE;
constexpr const char* PORTAL_PATH = portal::PATH;
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* SESSION = "org.freedesktop.portal.Session";
// The methods only hand out a request; the answer, which may wait for the
// person, comes by signal with no time limit.
constexpr std::chrono::milliseconds CALL_TIMEOUT{25'000};

// One session of the portal and the keys asked for in it.
struct Session {
  std::vector<std::string> keys;
  std::string path;     // once the portal made it
  bool ending = false;  // given up: ended as soon as the portal made it
  std::unique_ptr<portal::Request> request;  // the request under way
  guint closed = 0;     // the subscription to the session's end
};

}  // namespace

struct PortalHotKeys::Impl : std::enable_shared_from_this<Impl> {
  GDBusConnection* bus = nullptr;
  Refused on_refused;
  std::function<void()> on_bound;
  // The keys asked for, in the order they were: the desktop lists them so.
  std::vector<std::pair<std::string, OnPress>> wanted;
  std::list<std::shared_ptr<Session>> sessions;
  guint activated = 0;
  guint flush_source = 0;
  unsigned tokens = 0;

  // What a callback holds: it does nothing once either is gone.
  struct Hold {
    std::weak_ptr<Impl> impl;
    std::weak_ptr<Session> session;
  };

  ~Impl() {
    if (flush_source != 0) g_source_remove(flush_source);
    if (activated != 0) g_dbus_connection_signal_unsubscribe(bus, activated);
    for (const auto& s : sessions) forget(*s, Close::Yes);
    g_object_unref(bus);
  }

  auto find(std::string_view key) {
    return std::ranges::find(wanted, key, [](const auto& entry) { return std::string_view(entry.first); });
  }
  auto find(std::string_view key) const {
    return std::ranges::find(wanted, key, [](const auto& entry) { return std::string_view(entry.first); });
  }

  std::string next_token() { return "quorvane" + std::to_string(++tokens); }

  guint subscribe(const char* interface, const char* member, const char* path, GDBusSignalCallback callback,
                  Hold hold) {
    return g_dbus_connection_signal_subscribe(
        bus, PORTAL, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback, new Hold(std::move(hold)),
        [](gpointer data) { delete static_cast<Hold*>(data); });
  }

  void schedule_flush() {
    if (flush_source != 0) return;
    flush_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
            self->flush_source = 0;
            self->flush();
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
  }

  // Brings the sessions in line with the keys wanted: a session holding a
  // key no longer wanted ends (its other keys are bound again), and the
  // keys in no session are bound in a new one.
  void flush() {
    std::vector<std::string> to_bind;
    for (const auto& s : std::vector(sessions.begin(), sessions.end())) {
      if (s->ending) continue;
      std::vector<std::string> live;
      for (const std::string& key : s->keys) {
        if (find(key) != wanted.end()) live.push_back(key);
      }
      if (live.size() == s->keys.size()) continue;
      end(s);
      to_bind.insert(to_bind.end(), live.begin(), live.end());
    }
    for (const auto& [key, on_press] : wanted) {
      const bool held = std::ranges::any_of(sessions, [&](const auto& s) {
        return !s->ending && std::ranges::find(s->keys, key) != s->keys.end();
      });
      if (!held && std::ranges::find(to_bind, key) == to_bind.end()) to_bind.push_back(key);
    }
    if (!to_bind.empty()) start(std::move(to_bind));
  }

  enum class Close { Yes, No };
  // Drops the session's subscriptions, and ends it at the portal when asked.
  void forget(Session& s, Close close) {
    s.request.reset();
    if (s.closed != 0) g_dbus_connection_signal_unsubscribe(bus, std::exchange(s.closed, 0));
    if (close == Close::Yes && !s.path.empty()) {
      dbus::call_async(bus, {PORTAL, s.path.c_str(), SESSION, "Close"}, CALL_TIMEOUT, [](dbus::Reply) {},
                       dbus::Start::Yes);
    }
  }

  void drop(const std::shared_ptr<Session>& s, Close close) {
    forget(*s, close);
    sessions.remove(s);
  }

  // Ends a session now, or once the portal has made it.
  void end(const std::shared_ptr<Session>& s) {
    s->ending = true;
    if (!s->path.empty()) drop(s, Close::Yes);
  }

  // The keys stop being grabbed; those still wanted are reported.
  void refuse(const std::vector<std::string>& keys, const std::string& why) {
    std::vector<std::string> lost;
    for (const std::string& key : keys) {
      if (auto it = find(key); it != wanted.end()) {
        wanted.erase(it);
        lost.push_back(key);
      }
    }
    if (lost.empty()) return;
    std::string names;
    for (const std::string& key : lost) names += (names.empty() ? "" : ", ") + key;
    tracker_core::log::warn(LOG_TARGET, "The desktop didn't keep the shortcuts " + names + ": " + why);
    if (on_refused) on_refused(std::move(lost), why);
  }

  void fail(const std::shared_ptr<Session>& s, const std::string& why) {
    const std::vector<std::string> keys = s->keys;
    drop(s, Close::Yes);
    refuse(keys, why);
  }

  // Sends one of the portal's requests for the session; the answer goes to
  // then.
  void ask(const std::shared_ptr<Session>& s, const char* method, GVariant* args, const std::string& token,
           std::function<void(guint32, GVariant*)> then) {
    const Hold hold{weak_from_this(), s};
    s->request = std::make_unique<portal::Request>(bus, token, [hold, then = std::move(then)](portal::Response r) {
      auto self = hold.impl.lock();
      auto s = hold.session.lock();
      if (!self || !s) return;
      s->request.reset();
      then(r.code, r.results.get());
    });
    dbus::call_async(
        bus, {PORTAL, PORTAL_PATH, SHORTCUTS, method, args, "(o)"}, CALL_TIMEOUT,
        [hold](dbus::Reply reply) {
          auto self = hold.impl.lock();
          auto s = hold.session.lock();
          if (!self || !s) return;
          if (!reply) return self->fail(s, reply.error());
          const gchar* handle = nullptr;
          g_variant_get(reply->get(), "(&o)", &handle);
          if (s->request && handle != nullptr) s->request->follow(handle);
        },
        dbus::Start::Yes);
  }

  static std::string refusal(guint32 code) {
    return code == portal::CANCELLED ? "you said no" : "it refused";
  }

  void start(std::vector<std::string> keys) {
    auto s = std::make_shared<Session>();
    s->keys = std::move(keys);
    sessions.push_back(s);
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
    ask(s, "CreateSession", g_variant_new("(a{sv})", &options), token, [this, s](guint32 code, GVariant* results) {
      const gchar* path = nullptr;
      // A string by the portal's documentation; an object path is taken too.
      if (!g_variant_lookup(results, "session_handle", "&s", &path)) {
        g_variant_lookup(results, "session_handle", "&o", &path);
      }
      if (code == portal::DONE && path != nullptr) s->path = path;
      if (s->ending) return drop(s, Close::Yes);
      if (code != portal::DONE) return fail(s, refusal(code));
      if (s->path.empty()) return fail(s, "it gave no session");
      s->closed = subscribe(SESSION, "Closed", s->path.c_str(), on_closed, Hold{weak_from_this(), s});
      bind(s);
    });
  }

  void bind(const std::shared_ptr<Session>& s) {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const std::string& key : s->keys) {
      GVariantBuilder info;
      g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
      const auto known = key_of(key);
      const std::string what = known ? std::string(description(*known)) : key;
      g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(what.c_str()));
      if (const auto wish = trigger(key)) {
        g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(wish->c_str()));
      }
      g_variant_builder_add(&shortcuts, "(sa{sv})", key.c_str(), &info);
    }
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GVariant* args = g_variant_new("(oa(sa{sv})sa{sv})", s->path.c_str(), &shortcuts, "", &options);
    ask(s, "BindShortcuts", args, token, [this, s](guint32 code, GVariant* results) {
      if (s->ending) return drop(s, Close::Yes);
      if (code != portal::DONE) return fail(s, refusal(code));
      std::vector<std::string> bound;
      if (GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const gchar* id = nullptr;
        GVariant* info = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &info)) {
          bound.emplace_back(id);
          g_variant_unref(info);
        }
        g_variant_unref(list);
      }
      std::vector<std::string> missing;
      std::erase_if(s->keys, [&](const std::string& key) {
        const bool kept = std::ranges::find(bound, key) != bound.end();
        if (!kept) missing.push_back(key);
        return !kept;
      });
      if (s->keys.empty()) drop(s, Close::Yes);
      if (missing.empty() && on_bound) return on_bound();
      refuse(missing, "it didn't bind them");
    });
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data) {
    const Hold& hold = *static_cast<Hold*>(data);
    auto self = hold.impl.lock();
    auto s = hold.session.lock();
    if (!self || !s) return;
    const std::vector<std::string> keys = s->keys;
    self->drop(s, Close::No);
    self->refuse(keys, "it ended them");
  }

  static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto self = static_cast<Hold*>(data)->impl.lock();
    if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* path = nullptr;
    const gchar* id = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &path, &id, nullptr, &options);
    // Its time has a base of the desktop's own, which no window manager
    // knows; a token, where the desktop hands one over, activates a window.
    UserAct press;
    if (const gchar* token = nullptr; g_variant_lookup(options, "activation_token", "&s", &token)) {
      press.activation_token = token;
    }
    g_variant_unref(options);
    const bool ours = std::ranges::any_of(self->sessions, [&](const auto& s) {
      return !s->ending && s->path == path && std::ranges::find(s->keys, id) != s->keys.end();
    });
    auto it = self->find(id);
    if (!ours || it == self->wanted.end()) return;
    // The handler may grab or give up keys: call a copy.
    auto on_press = it->second;
    on_press(press);
  }
};

PortalHotKeys::PortalHotKeys(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortalHotKeys::~PortalHotKeys() = default;

std::expected<std::unique_ptr<PortalHotKeys>, std::string> PortalHotKeys::open(GDBusConnection* bus,
                                                                               Refused on_refused,
                                                                               std::function<void()> on_bound) {
  if (bus == nullptr) return std::unexpected(std::string("no session bus"));
  const auto offered = dbus::call(bus,
                                  {PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", SHORTCUTS, "version"), "(v)"},
                                  std::chrono::milliseconds(PROBE_TIMEOUT_MS), dbus::Start::Yes);
  if (!offered) return std::unexpected("the desktop portal offers no global shortcuts: " + offered.error());

  auto impl = std::make_shared<Impl>();
  impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  impl->on_refused = std::move(on_refused);
  impl->on_bound = std::move(on_bound);
  impl->activated = impl->subscribe(SHORTCUTS, "Activated", PORTAL_PATH, Impl::on_activated, Impl::Hold{impl, {}});
  return std::unique_ptr<PortalHotKeys>(new PortalHotKeys(std::move(impl)));
}

std::expected<void, std::string> PortalHotKeys::grab(std::string_view accelerator, OnPress on_press) {
  if (auto wish = trigger(accelerator); !wish) return std::unexpected(wish.error());
  if (auto it = impl_->find(accelerator); it != impl_->wanted.end()) {
    it->second = std::move(on_press);
  } else {
    impl_->wanted.emplace_back(std::string(accelerator), std::move(on_press));
  }
  impl_->schedule_flush();
  return {};
}

std::expected<void, std::string> PortalHotKeys::ungrab(std::string_view accelerator) {
  if (auto it = impl_->find(accelerator); it != impl_->wanted.end()) impl_->wanted.erase(it);
  impl_->schedule_flush();
  return {};
}

bool PortalHotKeys::grabbed(std::string_view accelerator) const {
  return impl_->find(accelerator) != impl_->wanted.end();
}

std::expected<std::string, std::string> PortalHotKeys::trigger(std::string_view accelerator) {
  static constexpr std::pair<std::string_view, std::string_view> MODIFIERS[] = {
      {"ctrl", "CTRL"}, {"control", "CTRL"}, {"alt", "ALT"}, {"option", "ALT"}, {"shift", "SHIFT"}, {"super", "LOGO"},
  };
  std::string out;
  std::string_view rest = accelerator;
  for (auto plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
    const std::string part = tracker_core::unicode::ascii_lower(rest.substr(0, plus));
    const auto* modifier = std::ranges::find(MODIFIERS, part, &std::pair<std::string_view, std::string_view>::first);
    if (modifier == std::end(MODIFIERS)) return std::unexpected("\"" + part + "\" is no modifier");
    out += std::string(modifier->second) + "+";
    rest.remove_prefix(plus + 1);
  }
  const char key = rest.size() == 1 ? tracker_core::unicode::ascii_lower(rest[0]) : '\0';
  const bool letter_or_digit = (key >= 'a' && key <= 'z') || (key >= '0' && key <= '9');
  if (!letter_or_digit) return std::unexpected("\"" + std::string(accelerator) + "\" names no key");
  return out + tracker_core::unicode::ascii_lower(rest);
}

}  // namespace quorvane_lib::shortcuts
