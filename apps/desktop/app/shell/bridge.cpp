#include "apps/desktop/app/shell/bridge.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "apps/desktop/app/context/config.h"
#include "apps/desktop/app/shell/clipboard.h"
#include "apps/desktop/app/shell/g_ref.h"
#include "apps/desktop/app/shell/theme.h"
#include "tracker-core/json.h"

namespace quorvane_lib::shell {

namespace {

constexpr std::string_view STARTING = "The app is still starting. Try again in a moment.";

}  // namespace

Bridge::Bridge(std::function<void(std::function<void()>)> on_main) : on_main_(std::move(on_main)) {}

void Bridge::set_commands(commands::Context context) { commands_.emplace(std::move(context)); }

void Bridge::answer(const Sender& from, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  auto give = [js](WebKitScriptMessageReply* r, const std::string& text) {
    GRef<JSCValue> answer(jsc_value_new_string(js, text.c_str()));
    webkit_script_message_reply_return_value(r, answer.p);
  };
  if (!jsc_value_is_string(value)) {
    give(reply, error_answer("The app couldn't read this request."));
    return;
  }
  char* raw = jsc_value_to_string(value);
  const std::string text = raw ? raw : "";
  g_free(raw);
  auto message = read_message(text);
  if (!message) {
    give(reply, message.error());
    return;
  }
  const bool shell_own = message->command.starts_with(SHELL_PREFIX);
  if (shell_own && !context::page_may_call(from.label, message->command)) {
    give(reply, error_answer(message->command + " isn't allowed in this window."));
    return;
  }
  if (message->command == CLIPBOARD_PICTURE) {
    clipboard_picture(message->args_json, later(js, reply));
    return;
  }
  if (shell_own) {
    give(reply, shell_command(from, *message));
    return;
  }
  if (!commands_) {
    give(reply, error_answer(STARTING));
    return;
  }
  auto deliver = later(js, reply);
  if (!commands::handle(*commands_, message->command, message->args_json, deliver))
    deliver(commands::not_found(message->command));
}

std::function<void(std::string)> Bridge::later(JSCContext* js, WebKitScriptMessageReply* reply) {
  // The answer may come from another thread; the reply and its script
  // context are used on the main thread only.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };
  auto pending = std::make_shared<Pending>(Pending{reply, js});
  return [on_main = on_main_, pending](std::string answer) {
    on_main([pending, answer = std::move(answer)] {
      GRef<JSCValue> value(jsc_value_new_string(pending->js, answer.c_str()));
      webkit_script_message_reply_return_value(pending->reply, value.p);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->js);
    });
  };
}

// {"types": the picture types the page takes, best first, "maxBytes"}.
void Bridge::clipboard_picture(const std::string& args_json, std::function<void(std::string)> deliver) {
  tracker_core::json::Document doc;
  auto args = doc.parse(args_json);
  std::vector<std::string> types;
  std::uint64_t max_bytes = 0;
  simdjson::dom::array listed;
  if (!args || args->at_key("types").get(listed) != simdjson::SUCCESS ||
      args->at_key("maxBytes").get(max_bytes) != simdjson::SUCCESS) {
    deliver(error_answer("The app couldn't read this request."));
    return;
  }
  for (simdjson::dom::element type : listed) {
    std::string_view text;
    if (type.get(text) == simdjson::SUCCESS) types.emplace_back(text);
  }
  read_clipboard_picture(std::move(types), max_bytes, [deliver = std::move(deliver)](std::optional<ClipboardPicture> picture) {
    deliver(ok_answer(clipboard_picture_json(picture)));
  });
}

std::string Bridge::shell_command(const Sender& from, const Message& message) {
  const std::string_view name = std::string_view(message.command).substr(SHELL_PREFIX.size());
  if (name == "listen") return ok_answer(std::to_string(listeners_.listen()));
  if (name == "set_theme") {
    // {"theme": "dark" | "light" | null}; anything but dark follows the
    // toolkit's default.
    tracker_core::json::Document doc;
    auto args = doc.parse(message.args_json);
    std::string_view theme;
    const bool dark = args && args->at_key("theme").get_string().get(theme) == simdjson::SUCCESS && theme == "dark";
    prefer_dark_theme(dark);
    return ok_answer("null");
  }
  if (name == "start_dragging") {
    from.start_drag();
    return ok_answer("null");
  }
  // unlisten: the page drops its own callback; toggle_maximize: the windows
  // that may ask cannot be maximised.
  return ok_answer("null");
}

void send_event(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  const std::string name(event);
  const std::string payload(payload_json);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(
      view, "if (window.__quorvane) window.__quorvane._emit(name, JSON.parse(payload));", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void run_script(WebKitWebView* view, const std::string& body,
                std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string why = error ? error->message : "the script failed";
          if (error) g_error_free(error);
          (*finish)(std::unexpected(why));
          return;
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*finish)(std::move(text));
      },
      new Done(std::move(done)));
}

}  // namespace quorvane_lib::shell
