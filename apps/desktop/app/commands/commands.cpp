#include "apps/desktop/app/commands/commands.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/desktop/app/actions/actions.h"
#include "apps/desktop/app/commands/arguments.h"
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
#include "tracker-core/threads.h"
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

// Null, or the refusal's text as a CommandError without code.
Outcome null_or_refusal(const std::expected<void, std::string>& result) {
  if (!result) return refused(CommandError::from_text(result.error()));
  return json::Out(nullptr);
}

// The page's argument error: a plain string naming the key and the command.
Outcome invalid(std::string_view command, std::string_view key, std::string_view what) {
  return std::unexpected(json::Out("Invalid argument \"" + std::string(key) + "\" for the command " +
                                   std::string(command) + ": " + std::string(what) + "."));
}

// Reads a row's arguments, in its order, from the page's object, and runs
// the handler with them; the first argument that does not read answers
// instead.
template <const auto& ROW, auto HANDLER, std::size_t... Is>
Outcome run_with(const Context& context, std::string_view command, json::Value object,
                 std::index_sequence<Is...>) {
  json::Reader reader(object);
  arguments::Values<ROW> values{};
  std::string problem;
  std::size_t failed = 0;
  const bool read =
      ((failed = Is, arguments::read_argument(reader, ROW[Is], std::get<Is>(values), problem)) && ...);
  if (!read) return invalid(command, ROW[failed].key, problem);
  return HANDLER(context, std::move(std::get<Is>(values))...);
}

// --- The commands ---------------------------------------------------------

Outcome today(const Context& c) {
  json::Out out;
  store::to_json(out, c.app->today());
  return out;
}

Outcome status(const Context& c) {
  json::Out out;
  state::to_json(out, c.app->status());
  return out;
}

Outcome start_work(const Context& c, std::optional<std::string> project_id, std::optional<std::string> task_id) {
  return null_or_refusal(actions::start_work(c.shell, *c.app, std::move(project_id), std::move(task_id)));
}

Outcome set_project(const Context& c, std::optional<std::string> project_id, std::optional<std::string> task_id) {
  return null_or_refusal(actions::set_project(c.shell, *c.app, std::move(project_id), std::move(task_id)));
}

Outcome end_work(const Context& c) {
  actions::end_work(c.shell, *c.app);
  return nullptr;
}

Outcome end_work_and_quit(const Context& c) {
  actions::end_work_and_quit(c.shell, c.app, c.quit_tasks);
  return nullptr;
}

Outcome back_to_work(const Context& c) {
  actions::back_to_work(c.shell, *c.app);
  return nullptr;
}

Outcome take_break(const Context& c, std::optional<std::uint32_t> minutes, std::optional<bool> lunch) {
  return null_or_refusal(
      actions::take_break(c.shell, *c.app, minutes, lunch.value_or(false) ? actions::Lunch::Yes : actions::Lunch::No));
}

Outcome ask_for_break(const Context& c, std::string note) {
  return null_or_refusal(actions::ask_for_break(c.shell, *c.app, std::move(note)));
}

Outcome urgent_break(const Context& c, std::string note) {
  actions::urgent_break(c.shell, *c.app, std::move(note));
  return nullptr;
}

Outcome take_approved_break(const Context& c, std::string request_id) {
  return null_or_refusal(actions::take_approved_break(c.shell, *c.app, std::move(request_id)));
}

Outcome start_meeting(const Context& c, std::string note, std::optional<std::uint32_t> minutes) {
  return null_or_refusal(actions::start_meeting(c.shell, *c.app, std::move(note), minutes));
}

Outcome end_meeting(const Context& c) {
  actions::end_meeting(c.shell, *c.app);
  return nullptr;
}

Outcome answer_question(const Context& c, std::string answer, std::string note) {
  return null_or_refusal(actions::answer_question(c.shell, *c.app, std::move(answer), std::move(note)));
}

Outcome answer_prompt(const Context& c, tracker_core::Prompt prompt, std::string choice) {
  return null_or_refusal(prompts::answer(c.shell, *c.app, prompt, std::move(choice)));
}

Outcome dismiss_auto_end(const Context& c) {
  c.app->forget_auto_end();
  actions::publish(c.shell, *c.app);
  return nullptr;
}

Outcome dismiss_answer(const Context& c) {
  base::lock(c.app->answered)->dismiss_shown();
  actions::publish(c.shell, *c.app);
  return nullptr;
}

Outcome quit(const Context& c) { return null_or_refusal(actions::quit(c.shell, c.app, c.quit_tasks)); }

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

Outcome save_note(const Context& c, quick_note::NoteInput note) {
  return null_or_refusal(quick_note::save(c.shell, *c.app, std::move(note)));
}

Outcome close_note(const Context& c, std::optional<quick_note::Draft> draft) {
  return null_or_refusal(commands::close_note(c.shell, c.note, *c.app, std::move(draft)));
}

Outcome discard_note_draft(const Context& c) { return null_or_refusal(commands::discard_note_draft(*c.app)); }

Outcome open_note(const Context& c) {
  c.note.open(c.shell);
  return nullptr;
}

Outcome note_ready(const Context& c) { return json::Out(c.note.ready(c.shell)); }

Outcome note_setup(const Context& c) {
  json::Out out;
  quick_note::to_json(out, quick_note::setup(*c.app));
  return out;
}

Outcome set_note_key(const Context& c, bool on) {
  return null_or_refusal(commands::set_note_key(c.shell, c.note, *c.app, on));
}

Outcome set_task_toasts(const Context& c, bool on) {
  commands::set_task_toasts(c.shell, *c.app, on);
  return nullptr;
}

Outcome set_crash_reports(const Context& c, bool on) {
  commands::set_crash_reports(c.shell, *c.app, on);
  return nullptr;
}

Outcome open_dashboard(const Context& c, std::optional<std::string> page) {
  return null_or_refusal(open_website(c.shell, *c.app, page ? std::optional<std::string_view>(*page) : std::nullopt));
}

Outcome report_window_error(const Context& c, std::string message, std::optional<std::string> stack) {
  commands::report_window_error(message, stack ? std::optional<std::string_view>(*stack) : std::nullopt,
                                [&c](tracker_core::threads::Body send) { c.spawn("crash-report", std::move(send)); });
  return nullptr;
}

AccountContext accounts(const Context& c) { return {c.shell, c.app, c.note}; }

Outcome sign_in(const Context& c, std::string email, std::string password, std::optional<std::string> code) {
  return json_or_refusal(commands::sign_in(accounts(c), email, password,
                                           code ? std::optional<std::string_view>(*code) : std::nullopt));
}

Outcome sign_out(const Context& c) { return json_or_refusal(commands::sign_out(accounts(c))); }

Outcome accept_privacy_notice(const Context& c, std::uint32_t notice_version) {
  return json_or_refusal(commands::accept_privacy_notice(accounts(c), notice_version));
}

Outcome timesheet(const Context& c) {
  auto text = commands::timesheet(*c.app);
  if (!text) return refused(text.error());
  // Checked as JSON by the client; handed on as the service wrote it.
  json::Out value = json::Out::parse(*text, nullptr, false);
  if (value.is_discarded()) return refused(CommandError::from_api(api::ApiError::unreadable()));
  return value;
}

Outcome sort_today(const Context& c, std::string date, std::string kind, std::string name,
                   std::optional<std::string> project_id) {
  return json_or_refusal(commands::sort_today(*c.app, date, kind, name, std::move(project_id)));
}

Outcome submit_week(const Context& c, std::string week) {
  return json_or_refusal(commands::submit_week(*c.app, week));
}

Outcome answer_ai_seat(const Context& c, std::string tool_id, std::optional<std::string> answer) {
  return json_or_refusal(commands::answer_ai_seat(c.shell, *c.app, tool_id, std::move(answer)));
}

Outcome minimize_window(const Context& c) {
  window::minimize(c.shell);
  return nullptr;
}

Outcome window_ready(const Context& c) {
  window::ready(c.shell, c.window_shown);
  return nullptr;
}

Outcome sync_now(const Context& c) {
  // The stored permit makes a running pass go once more, however often
  // this is pressed meanwhile.
  c.app->full_answer.ask();
  c.app->sync_wake.set();
  return nullptr;
}

Outcome update_now(const Context& c) {
  commands::update_now(*c.app);
  return nullptr;
}

Outcome check_for_updates(const Context& c) {
  auto offered = commands::check_for_updates(c.shell, *c.app, c.update_tools);
  if (!offered) return refused(offered.error());
  return json::or_null(*offered);
}

Outcome dismiss_whats_new(const Context& c) {
  commands::dismiss_whats_new(c.shell, *c.app);
  return nullptr;
}

Outcome keep_by_clock(const Context& c, bool keep) {
  tray::keep_by_clock(c.shell, c.app.get(), keep);
  return nullptr;
}

Outcome hide_window(const Context& c) {
  tray::close_window(c.shell, c.app.get());
  return nullptr;
}

// --- The table ------------------------------------------------------------

constexpr std::array<Argument, 0> NONE{};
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
  // Reads the arguments from the page's object, then runs the command.
  Outcome (*run)(const Context& context, std::string_view command, json::Value arguments);
};

// A row: the command's name, its arguments, where it runs, and its handler,
// which takes the context and then each argument of the row as its table
// type's C++ type.
template <const auto& ARGUMENTS, auto HANDLER>
constexpr Entry row(std::string_view name, Runs runs) {
  static_assert(arguments::takes_row<ARGUMENTS, HANDLER>,
                "the handler's parameters are not the C++ types of its row's arguments");
  return {{name, ARGUMENTS, runs}, [](const Context& context, std::string_view command, json::Value object) {
            return run_with<ARGUMENTS, HANDLER>(context, command, object,
                                                std::make_index_sequence<std::size(ARGUMENTS)>{});
          }};
}

constexpr Runs MAIN = Runs::MainThread;
constexpr Runs TASK = Runs::Background;

constexpr Entry ENTRIES[] = {
    row<NONE, today>("today", MAIN),
    row<NONE, status>("status", MAIN),
    row<PROJECT_TASK, start_work>("start_work", MAIN),
    row<PROJECT_TASK, set_project>("set_project", MAIN),
    row<NONE, end_work>("end_work", MAIN),
    row<NONE, end_work_and_quit>("end_work_and_quit", MAIN),
    row<NONE, back_to_work>("back_to_work", MAIN),
    row<BREAK, take_break>("take_break", MAIN),
    row<NOTE, ask_for_break>("ask_for_break", MAIN),
    row<NOTE, urgent_break>("urgent_break", MAIN),
    row<REQUEST, take_approved_break>("take_approved_break", MAIN),
    row<MEETING, start_meeting>("start_meeting", MAIN),
    row<NONE, end_meeting>("end_meeting", MAIN),
    row<QUESTION, answer_question>("answer_question", MAIN),
    row<PROMPT, answer_prompt>("answer_prompt", MAIN),
    row<NONE, dismiss_auto_end>("dismiss_auto_end", MAIN),
    row<NONE, dismiss_answer>("dismiss_answer", MAIN),
    row<NONE, quit>("quit", MAIN),
    row<NONE, dismiss_whats_new>("dismiss_whats_new", MAIN),
    row<NOTE_INPUT, save_note>("save_note", MAIN),
    row<DRAFT, close_note>("close_note", MAIN),
    row<NONE, discard_note_draft>("discard_note_draft", MAIN),
    row<NONE, open_note>("open_note", MAIN),
    row<NONE, note_ready>("note_ready", MAIN),
    row<NONE, note_setup>("note_setup", MAIN),
    row<ON, set_note_key>("set_note_key", MAIN),
    row<ON, set_shortcuts_to>("set_shortcuts", MAIN),
    row<ON, set_task_toasts>("set_task_toasts", MAIN),
    row<ON, set_crash_reports>("set_crash_reports", MAIN),
    row<ON, set_startup_to>("set_startup", MAIN),
    row<NONE, startup_opens>("startup", MAIN),
    row<KEEP, keep_by_clock>("keep_by_clock", MAIN),
    row<KIND, ask_permission_for>("ask_permission", MAIN),
    row<NONE, minimize_window>("minimize_window", MAIN),
    row<NONE, hide_window>("hide_window", MAIN),
    row<NONE, window_ready>("window_ready", MAIN),
    row<POINT, open_more_menu_at>("open_more_menu", MAIN),
    row<NONE, sync_now>("sync_now", MAIN),
    row<NONE, update_now>("update_now", MAIN),
    row<PAGE, open_dashboard>("open_dashboard", MAIN),
    row<WINDOW_ERROR, report_window_error>("report_window_error", MAIN),
    row<SIGN_IN, sign_in>("sign_in", TASK),
    row<NONE, sign_out>("sign_out", TASK),
    row<NOTICE, accept_privacy_notice>("accept_privacy_notice", TASK),
    row<NONE, timesheet>("timesheet", TASK),
    row<SORT, sort_today>("sort_today", TASK),
    row<WEEK, submit_week>("submit_week", TASK),
    row<SEAT, answer_ai_seat>("answer_ai_seat", TASK),
    row<NONE, check_for_updates>("check_for_updates", TASK),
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
  if (!object->is_object()) {
    return answer(std::unexpected(
        json::Out("The arguments of the command " + std::string(entry.info.name) + " are not an object.")));
  }
  return answer(entry.run(context, entry.info.name, *object));
}

// The server commands still under way, each with the page's calls that wait
// for its answer: an ask equal to one under way (the same command, with the
// same argument text, for the same state) joins it instead of sending again.
struct Asks {
  std::mutex mutex;
  std::map<std::string, std::vector<Reply>, std::less<>> waiting;
};

Asks& asks() {
  static Asks* const all = new Asks();  // tasks may still answer while the process ends
  return *all;
}

std::string ask_key(const Context& context, std::string_view name, std::string_view args_json) {
  std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(context.app.get()));
  key.push_back('\0');
  key.append(name);
  key.push_back('\0');
  key.append(args_json);
  return key;
}

// The calls that wait for the ask's answer, which is then under way no more.
std::vector<Reply> take_waiting(const std::string& key) {
  Asks& all = asks();
  std::lock_guard lock(all.mutex);
  auto node = all.waiting.extract(key);
  return node ? std::move(node.mapped()) : std::vector<Reply>{};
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
  // The page's call stays pending until the task answers. A slow command
  // asked again and again thus costs one request, and each command queues
  // under its own name: no command waits behind another's repeats.
  std::string key = ask_key(context, name, args_json);
  {
    Asks& all = asks();
    std::lock_guard lock(all.mutex);
    auto [at, first] = all.waiting.try_emplace(key);
    at->second.push_back(std::move(reply));
    if (!first) return true;
  }
  auto task = [entry, context, args = std::string(args_json), key = std::move(key)] {
    // Whatever happens, a later ask starts afresh.
    struct Done {
      const std::string& key;
      bool answered = false;
      ~Done() {
        if (!answered) (void)take_waiting(key);
      }
    } done{key};
    const std::string answer = invoke(*entry, context, args);
    done.answered = true;
    for (const Reply& waiting : take_waiting(key)) waiting(answer);
  };
  context.spawn(entry->info.name, std::move(task));
  return true;
}

std::string not_found(std::string_view name) {
  // The page sends the name; the answer is never made as big as it is.
  json::Out out = json::Out::object();
  out["error"] = "The command " + tracker_core::unicode::shortened(name, NOT_FOUND_NAME_CHARS) + " was not found.";
  return json::write(out);
}

}  // namespace quorvane_lib::commands
