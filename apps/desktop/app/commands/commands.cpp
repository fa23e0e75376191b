#include "apps/desktop/app/commands/commands.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/desktop/app/commands/command_error.h"
#include "apps/desktop/app/commands/account_commands.h"
#include "apps/desktop/app/commands/note_commands.h"
#include "apps/desktop/app/commands/timesheet_commands.h"
#include "apps/desktop/app/commands/website_commands.h"
#include "apps/desktop/app/quick_note/quick_note.h"
#include "apps/desktop/app/quick_note/window.h"
#include "apps/desktop/app/commands/update_commands.h"
#include "apps/desktop/app/commands/shell_commands.h"
#include "apps/desktop/app/tray/tray.h"
#include "apps/desktop/app/prompts/prompts.h"
#include "apps/desktop/app/state/app_state.h"
#include "apps/desktop/app/state/status.h"
#include "apps/desktop/app/store/today.h"
#include "apps/desktop/app/window/window.h"
#include "tracker-core/json.h"
#include "tracker-core/schedule.h"
#include "tracker-core/tasks.h"
#include "tracker-core/unicode.h"

namespace quorvane_lib::commands {

namespace {

namespace json = tracker_core::json;

// A command's result, or its failure (a CommandError object or a plain
// string), each as the JSON the page gets.
using Outcome = std::expected<json::Out, json::Out>;

Outcome refused(const CommandError& error) {
  json::Out out;
  to_json(out, error);
  return std::unexpected(std::move(out));
}

Outcome null_or_refusal(const actions::Result& result) {
  if (!result) return refused(CommandError::from_text(result.error()));
  return json::Out(nullptr);
}

bool optional_type(std::string_view type) { return type.ends_with('?'); }

// Whether a present, non-null value has the argument's type; err says why not.
bool fits(std::string_view type, json::Value v, std::string& err) {
  if (optional_type(type)) type.remove_suffix(1);
  if (type == "text") {
    std::string s;
    return json::read_value(v, s, err);
  }
  if (type == "flag") {
    bool b = false;
    return json::read_value(v, b, err);
  }
  if (type == "whole") {
    std::uint32_t n = 0;
    return json::read_value(v, n, err);
  }
  if (type == "number") {
    double d = 0;
    return json::read_value(v, d, err);
  }
  if (type == "Prompt") {
    std::string s;
    if (!json::read_value(v, s, err)) return false;
    if (tracker_core::parse_prompt(s)) return true;
    err = "not a known prompt";
    return false;
  }
  if (type == "NoteInput" || type == "Draft") {
    if (!v.is_object()) {
      err = "not an object";
      return false;
    }
    quick_note::NoteInput note;
    quick_note::Draft draft;
    return type == "NoteInput" ? json::read_value(v, note, err) : json::read_value(v, draft, err);
  }
  err = "of an unknown type";
  return false;
}

// The arguments of one invocation, each checked against its table type
// before the command runs, so the getters cannot fail. Valid while the
// document they were read from lives.
class Args {
 public:
  static std::expected<Args, std::string> read(const CommandInfo& command, json::Value object) {
    auto problem = [&](std::string_view key, std::string_view what) {
      return std::unexpected("Invalid argument \"" + std::string(key) + "\" for the command " +
                             std::string(command.name) + ": " + std::string(what) + ".");
    };
    if (!object.is_object()) {
      return std::unexpected("The arguments of the command " + std::string(command.name) + " are not an object.");
    }
    json::Reader reader(object);
    Args args;
    for (const auto& argument : command.arguments) {
      auto v = reader.find(argument.key);
      if (!reader.ok()) return problem(argument.key, "given twice");
      if (!v || v->is_null()) {
        if (optional_type(argument.type)) continue;
        return problem(argument.key, "missing");
      }
      std::string err;
      if (!fits(argument.type, *v, err)) return problem(argument.key, err);
      args.values_.emplace_back(argument.key, *v);
    }
    return args;
  }

  template <class T>
  std::optional<T> optional(std::string_view key) const {
    for (const auto& [k, v] : values_) {
      if (k != key) continue;
      T out{};
      std::string err;
      json::read_value(v, out, err);
      return out;
    }
    return std::nullopt;
  }
  // A required argument: present, since read checked it.
  template <class T>
  T required(std::string_view key) const {
    return optional<T>(key).value_or(T{});
  }
  tracker_core::Prompt prompt(std::string_view key) const {
    return tracker_core::parse_prompt(required<std::string>(key)).value_or(tracker_core::Prompt::StartWork);
  }

 private:
  std::vector<std::pair<std::string_view, json::Value>> values_;
};

using Run = Outcome (*)(const Context&, const Args&);

// --- The commands ---------------------------------------------------------

Outcome today(const Context& c, const Args&) {
  json::Out out;
  store::to_json(out, c.app->today());
  return out;
}

Outcome status(const Context& c, const Args&) {
  json::Out out;
  state::to_json(out, c.app->status());
  return out;
}

Outcome start_work(const Context& c, const Args& a) {
  return null_or_refusal(actions::start_work(c.shell, *c.app, a.optional<std::string>("projectId"),
                                             a.optional<std::string>("taskId")));
}

Outcome set_project(const Context& c, const Args& a) {
  return null_or_refusal(actions::set_project(c.shell, *c.app, a.optional<std::string>("projectId"),
                                              a.optional<std::string>("taskId")));
}

Outcome end_work(const Context& c, const Args&) {
  actions::end_work(c.shell, *c.app);
  return nullptr;
}

Outcome end_work_and_quit(const Context& c, const Args&) {
  actions::end_work_and_quit(c.shell, c.app, c.quit_tasks);
  return nullptr;
}

Outcome back_to_work(const Context& c, const Args&) {
  actions::back_to_work(c.shell, *c.app);
  return nullptr;
}

Outcome take_break(const Context& c, const Args& a) {
  return null_or_refusal(actions::take_break(c.shell, *c.app, a.optional<std::uint32_t>("minutes"),
                                             a.optional<bool>("lunch").value_or(false) ? actions::Lunch::Yes
                                                                                       : actions::Lunch::No));
}

Outcome ask_for_break(const Context& c, const Args& a) {
  return null_or_refusal(actions::ask_for_break(c.shell, *c.app, a.required<std::string>("note")));
}

Outcome urgent_break(const Context& c, const Args& a) {
  actions::urgent_break(c.shell, *c.app, a.required<std::string>("note"));
  return nullptr;
}

Outcome take_approved_break(const Context& c, const Args& a) {
  return null_or_refusal(actions::take_approved_break(c.shell, *c.app, a.required<std::string>("requestId")));
}

Outcome start_meeting(const Context& c, const Args& a) {
  return null_or_refusal(actions::start_meeting(c.shell, *c.app, a.required<std::string>("note"),
                                                a.optional<std::uint32_t>("minutes")));
}

Outcome end_meeting(const Context& c, const Args&) {
  actions::end_meeting(c.shell, *c.app);
  return nullptr;
}

Outcome answer_question(const Context& c, const Args& a) {
  return null_or_refusal(actions::answer_question(c.shell, *c.app, a.required<std::string>("answer"),
                                                  a.required<std::string>("note")));
}

Outcome answer_prompt(const Context& c, const Args& a) {
  return null_or_refusal(prompts::answer(c.shell, *c.app, a.prompt("prompt"), a.required<std::string>("choice")));
}

Outcome dismiss_auto_end(const Context& c, const Args&) {
  c.app->forget_auto_end();
  actions::publish(c.shell, *c.app);
  return nullptr;
}

Outcome dismiss_answer(const Context& c, const Args&) {
  base::lock(c.app->answered)->reset();
  actions::publish(c.shell, *c.app);
  return nullptr;
}

Outcome quit(const Context& c, const Args&) { return null_or_refusal(actions::quit(c.shell, c.app, c.quit_tasks)); }

// --- Notes, preferences, website, account and timesheet -------------------

template <class T>
Outcome json_or_refusal(std::expected<T, CommandError> result) {
  if (!result) return refused(result.error());
  if constexpr (std::is_void_v<T>) {
    return json::Out(nullptr);
  } else {
    json::Out out;
    to_json(out, *result);
    return out;
  }
}

Outcome null_or_text(const std::expected<void, std::string>& result) {
  if (!result) return refused(CommandError::from_text(result.error()));
  return json::Out(nullptr);
}

Outcome save_note(const Context& c, const Args& a) {
  return null_or_text(quick_note::save(c.shell, *c.app, a.required<quick_note::NoteInput>("note")));
}

Outcome close_note(const Context& c, const Args& a) {
  return null_or_text(commands::close_note(c.shell, *c.app, a.optional<quick_note::Draft>("draft")));
}

Outcome discard_note_draft(const Context& c, const Args&) { return null_or_text(commands::discard_note_draft(*c.app)); }

Outcome open_note(const Context& c, const Args&) {
  quick_note::open(c.shell);
  return nullptr;
}

Outcome note_ready(const Context& c, const Args&) { return json::Out(quick_note::ready(c.shell)); }

Outcome note_setup(const Context& c, const Args&) {
  json::Out out;
  quick_note::to_json(out, quick_note::setup(*c.app));
  return out;
}

Outcome set_note_key(const Context& c, const Args& a) {
  return null_or_text(commands::set_note_key(c.shell, *c.app, a.required<bool>("on")));
}

Outcome set_task_toasts(const Context& c, const Args& a) {
  commands::set_task_toasts(c.shell, *c.app, a.required<bool>("on"));
  return nullptr;
}

Outcome set_crash_reports(const Context& c, const Args& a) {
  commands::set_crash_reports(c.shell, *c.app, a.required<bool>("on"));
  return nullptr;
}

Outcome open_dashboard(const Context& c, const Args& a) {
  const auto page = a.optional<std::string>("page");
  return null_or_text(open_website(c.shell, *c.app, page ? std::optional<std::string_view>(*page) : std::nullopt));
}

Outcome report_window_error(const Context&, const Args& a) {
  const auto stack = a.optional<std::string>("stack");
  commands::report_window_error(a.required<std::string>("message"),
                                stack ? std::optional<std::string_view>(*stack) : std::nullopt);
  return nullptr;
}

AccountContext accounts(const Context& c) { return {c.shell, c.app, quick_note::NoteWindow::process()}; }

Outcome sign_in(const Context& c, const Args& a) {
  const auto code = a.optional<std::string>("code");
  return json_or_refusal(commands::sign_in(accounts(c), a.required<std::string>("email"),
                                           a.required<std::string>("password"),
                                           code ? std::optional<std::string_view>(*code) : std::nullopt));
}

Outcome sign_out(const Context& c, const Args&) { return json_or_refusal(commands::sign_out(accounts(c))); }

Outcome accept_privacy_notice(const Context& c, const Args& a) {
  return json_or_refusal(commands::accept_privacy_notice(accounts(c), a.required<std::uint32_t>("noticeVersion")));
}

Outcome timesheet(const Context& c, const Args&) {
  auto text = commands::timesheet(*c.app);
  if (!text) return refused(text.error());
  // Checked as JSON by the client; handed on as the service wrote it.
  json::Out value = json::Out::parse(*text, nullptr, false);
  if (value.is_discarded()) return refused(CommandError::from_api(api::ApiError::unreadable()));
  return value;
}

Outcome sort_today(const Context& c, const Args& a) {
  return json_or_refusal(commands::sort_today(*c.app, a.required<std::string>("date"), a.required<std::string>("kind"),
                                              a.required<std::string>("name"), a.optional<std::string>("projectId")));
}

Outcome submit_week(const Context& c, const Args& a) {
  return json_or_refusal(commands::submit_week(*c.app, a.required<std::string>("week")));
}

Outcome answer_ai_seat(const Context& c, const Args& a) {
  return json_or_refusal(
      commands::answer_ai_seat(c.shell, *c.app, a.required<std::string>("toolId"), a.optional<std::string>("answer")));
}

Outcome minimize_window(const Context& c, const Args&) {
  window::minimize(c.shell);
  return nullptr;
}

Outcome window_ready(const Context& c, const Args&) {
  window::ready(c.shell, c.window_shown ? *c.window_shown : window::SHOWN);
  return nullptr;
}

Outcome sync_now(const Context& c, const Args&) {
  // The stored permit makes a running pass go once more, however often
  // this is pressed meanwhile.
  c.app->full_answer.ask();
  c.app->sync_wake.notify();
  return nullptr;
}

Outcome update_now(const Context& c, const Args&) {
  commands::update_now(*c.app);
  return nullptr;
}

Outcome check_for_updates(const Context& c, const Args&) {
  auto offered = commands::check_for_updates(*c.app, updates::tools());
  if (!offered) return refused(offered.error());
  return json::or_null(*offered);
}

Outcome dismiss_whats_new(const Context& c, const Args&) {
  commands::dismiss_whats_new(c.shell, *c.app);
  return nullptr;
}

Outcome keep_by_clock(const Context& c, const Args& a) {
  tray::keep_by_clock(c.shell, c.app.get(), a.required<bool>("keep"));
  return nullptr;
}

Outcome hide_window(const Context& c, const Args&) {
  tray::close_window(c.shell, c.app.get());
  return nullptr;
}

// --- The table ------------------------------------------------------------

constexpr Argument PROJECT_TASK[] = {{"projectId", "text?"}, {"taskId", "text?"}};
constexpr Argument BREAK[] = {{"minutes", "whole?"}, {"lunch", "flag?"}};
constexpr Argument NOTE[] = {{"note", "text"}};
constexpr Argument REQUEST[] = {{"requestId", "text"}};
constexpr Argument MEETING[] = {{"note", "text"}, {"minutes", "whole?"}};
constexpr Argument QUESTION[] = {{"answer", "text"}, {"note", "text"}};
constexpr Argument PROMPT[] = {{"prompt", "Prompt"}, {"choice", "text"}};
constexpr Argument NOTE_INPUT[] = {{"note", "NoteInput"}};
constexpr Argument DRAFT[] = {{"draft", "Draft?"}};
constexpr Argument ON[] = {{"on", "flag"}};
constexpr Argument KEEP[] = {{"keep", "flag"}};
constexpr Argument KIND[] = {{"kind", "text"}};
constexpr Argument POINT[] = {{"x", "number"}, {"y", "number"}};
constexpr Argument PAGE[] = {{"page", "text?"}};
constexpr Argument WINDOW_ERROR[] = {{"message", "text"}, {"stack", "text?"}};
constexpr Argument SIGN_IN[] = {{"email", "text"}, {"password", "text"}, {"code", "text?"}};
constexpr Argument NOTICE[] = {{"noticeVersion", "whole"}};
constexpr Argument SORT[] = {{"date", "text"}, {"kind", "text"}, {"name", "text"}, {"projectId", "text?"}};
constexpr Argument WEEK[] = {{"week", "text"}};
constexpr Argument SEAT[] = {{"toolId", "text"}, {"answer", "text?"}};

struct Entry {
  CommandInfo info;
  Run run;
};

constexpr Runs MAIN = Runs::MainThread;
constexpr Runs TASK = Runs::Background;

const Entry ENTRIES[] = {
    {{"today", {}, MAIN}, today},
    {{"status", {}, MAIN}, status},
    {{"start_work", PROJECT_TASK, MAIN}, start_work},
    {{"set_project", PROJECT_TASK, MAIN}, set_project},
    {{"end_work", {}, MAIN}, end_work},
    {{"end_work_and_quit", {}, MAIN}, end_work_and_quit},
    {{"back_to_work", {}, MAIN}, back_to_work},
    {{"take_break", BREAK, MAIN}, take_break},
    {{"ask_for_break", NOTE, MAIN}, ask_for_break},
    {{"urgent_break", NOTE, MAIN}, urgent_break},
    {{"take_approved_break", REQUEST, MAIN}, take_approved_break},
    {{"start_meeting", MEETING, MAIN}, start_meeting},
    {{"end_meeting", {}, MAIN}, end_meeting},
    {{"answer_question", QUESTION, MAIN}, answer_question},
    {{"answer_prompt", PROMPT, MAIN}, answer_prompt},
    {{"dismiss_auto_end", {}, MAIN}, dismiss_auto_end},
    {{"dismiss_answer", {}, MAIN}, dismiss_answer},
    {{"quit", {}, MAIN}, quit},
    {{"dismiss_whats_new", {}, MAIN}, dismiss_whats_new},
    {{"save_note", NOTE_INPUT, MAIN}, save_note},
    {{"close_note", DRAFT, MAIN}, close_note},
    {{"discard_note_draft", {}, MAIN}, discard_note_draft},
    {{"open_note", {}, MAIN}, open_note},
    {{"note_ready", {}, MAIN}, note_ready},
    {{"note_setup", {}, MAIN}, note_setup},
    {{"set_note_key", ON, MAIN}, set_note_key},
    {{"set_shortcuts", ON, MAIN}, set_shortcuts},
    {{"set_task_toasts", ON, MAIN}, set_task_toasts},
    {{"set_crash_reports", ON, MAIN}, set_crash_reports},
    {{"set_startup", ON, MAIN}, set_startup},
    {{"startup", {}, MAIN}, startup},
    {{"keep_by_clock", KEEP, MAIN}, keep_by_clock},
    {{"ask_permission", KIND, MAIN}, ask_permission},
    {{"minimize_window", {}, MAIN}, minimize_window},
    {{"hide_window", {}, MAIN}, hide_window},
    {{"window_ready", {}, MAIN}, window_ready},
    {{"open_more_menu", POINT, MAIN}, open_more_menu},
    {{"sync_now", {}, MAIN}, sync_now},
    {{"update_now", {}, MAIN}, update_now},
    {{"open_dashboard", PAGE, MAIN}, open_dashboard},
    {{"report_window_error", WINDOW_ERROR, MAIN}, report_window_error},
    {{"sign_in", SIGN_IN, TASK}, sign_in},
    {{"sign_out", {}, TASK}, sign_out},
    {{"accept_privacy_notice", NOTICE, TASK}, accept_privacy_notice},
    {{"timesheet", {}, TASK}, timesheet},
    {{"sort_today", SORT, TASK}, sort_today},
    {{"submit_week", WEEK, TASK}, submit_week},
    {{"answer_ai_seat", SEAT, TASK}, answer_ai_seat},
    {{"check_for_updates", {}, TASK}, check_for_updates},
};

const Entry* find(std::string_view name) {
  for (const auto& entry : ENTRIES) {
    if (entry.info.name == name) return &entry;
  }
  return nullptr;
}

std::string answer(Outcome outcome) {
  json::Out out = json::Out::object();
  if (outcome) {
    out["ok"] = std::move(*outcome);
  } else {
    out["error"] = std::move(outcome.error());
  }
  return json::write(out);
}

// Steps 2 to 4 of an invocation: read, run, answer.
std::string invoke(const Entry& entry, const Context& context, std::string_view args_json) {
  json::Document document;
  auto object = document.parse(args_json);
  if (!object) {
    return answer(std::unexpected(
        json::Out("The arguments of the command " + std::string(entry.info.name) + " are not JSON.")));
  }
  auto args = Args::read(entry.info, *object);
  if (!args) return answer(std::unexpected(json::Out(std::move(args.error()))));
  return answer(entry.run(context, *args));
}

}  // namespace

std::span<const CommandInfo> table() {
  static const std::vector<CommandInfo> infos = [] {
    std::vector<CommandInfo> out;
    for (const auto& entry : ENTRIES) out.push_back(entry.info);
    return out;
  }();
  return infos;
}

bool handle(const Context& context, std::string_view name, std::string_view args_json, Reply reply) {
  const Entry* entry = find(name);
  if (!entry) return false;
  if (entry->info.runs == Runs::MainThread) {
    reply(invoke(*entry, context, args_json));
    return true;
  }
  // The page's call stays pending until the task answers.
  auto task = [entry, context, args = std::string(args_json), reply = std::move(reply)] {
    reply(invoke(*entry, context, args));
  };
  tracker_core::tasks::spawn(context.spawn, "command", std::move(task));
  return true;
}

std::string not_found(std::string_view name) {
  // The page sends the name; the answer is never made as big as it is.
  json::Out out = json::Out::object();
  out["error"] = "The command " + tracker_core::unicode::shortened(name, NOT_FOUND_NAME_CHARS) + " was not found.";
  return json::write(out);
}

}  // namespace quorvane_lib::commands
