#include "tracker-core/web_wait.h"

#include <gtest/gtest.h>

#include "tracker-core/json.h"

namespace tracker_core {
namespace {

constexpr std::int64_t S = 1000;

const std::vector<WebAiSite> SITES = {
    {.id = "chat", .site = "chat.example.com", .name = "Chat"},
    {.id = "ask", .site = "ask.ai", .name = "Ask"},
};

struct Shot {
  std::int64_t at;
  std::optional<std::string> host;       // the front page's host; none: a program without one
  std::vector<std::int64_t> person = {};  // the person's input seconds
  bool locked = false;
  bool browser_sound = false;
};

platform::Sample sample(const Shot& s) {
  platform::Sample out;
  out.now_ms = s.at;
  out.locked_or_screen_off = s.locked;
  if (!s.locked) out.foreground = platform::Foreground{.app = "Browser", .site = s.host, .game = false};
  platform::InputDetail input;
  input.person.seconds = s.person;
  out.input = input;
  if (s.browser_sound) out.audio_players.push_back(platform::MicUser{});
  out.audio_players.push_back(platform::MicUser{.name = "Call"});
  return out;
}

std::optional<std::string> judged(WebWaitJudge& judge, const Shot& s, std::optional<std::uint64_t> idle,
                                  const std::vector<WebAiSite>& sites = SITES) {
  const auto site = judge.judge(sample(s), idle, sites);
  return site ? std::optional(site->id) : std::nullopt;
}

TEST(WebWaitJudge, WaitStartsGoesOnAndEnds) {
  WebWaitJudge j;
  const std::string chat = "chat.example.com";
  // Typing a question: not quiet.
  EXPECT_EQ(judged(j, {0, chat, {0}}, 0), std::nullopt);
  // Quiet right after: a wait on the site the person just used.
  EXPECT_EQ(judged(j, {5 * S, chat}, 15), "chat");
  EXPECT_EQ(judged(j, {60 * S, chat}, 60), "chat");
  // Past 60 s since the last use the wait goes on only because it was already one.
  EXPECT_EQ(judged(j, {65 * S, chat}, 65), "chat");
  // One tick of input still counts as busy before ...
  EXPECT_EQ(judged(j, {70 * S, chat}, 2), "chat");
  // ... the second one ends the wait.
  EXPECT_EQ(judged(j, {75 * S, chat}, 2), std::nullopt);
  // Quiet again, but the last use is old and no wait was going on.
  EXPECT_EQ(judged(j, {80 * S, chat}, 20), std::nullopt);
  EXPECT_EQ(judged(j, {85 * S, chat}, 25), std::nullopt);
}

TEST(WebWaitJudge, SubDomainsCountLookalikesDoNot) {
  const struct {
    const char* host;
    const char* id;
  } cases[] = {
      {"chat.example.com", "chat"}, {"eu.chat.example.com", "chat"}, {"ask.ai", "ask"},
      {"www.ask.ai", "ask"},        {"task.ai", nullptr},             {"xchat.example.com", nullptr},
      {"chat.example.com.evil", nullptr}, {"example.com", nullptr},
  };
  for (const auto& c : cases) {
    WebWaitJudge j;
    judged(j, {0, c.host, {0}}, 0);
    const auto got = judged(j, {5 * S, c.host}, 20);
    if (c.id) EXPECT_EQ(got, c.id) << c.host;
    else EXPECT_EQ(got, std::nullopt) << c.host;
  }
}

TEST(WebWaitJudge, LeavingTheSiteEndsTheWaitButKeepsTheLastUse) {
  WebWaitJudge j;
  judged(j, {0, "chat.example.com", {0}}, 0);
  ASSERT_EQ(judged(j, {5 * S, "chat.example.com"}, 20), "chat");
  EXPECT_EQ(judged(j, {10 * S, "news.example.org"}, 25), std::nullopt);
  EXPECT_EQ(judged(j, {15 * S, std::nullopt}, 30), std::nullopt);
  // Back within 60 s of the last use: busy before was cleared, but quiet now.
  EXPECT_EQ(judged(j, {20 * S, "chat.example.com"}, 35), "chat");
  // A second AI site never used: no wait, and the first wait ends.
  EXPECT_EQ(judged(j, {25 * S, "ask.ai"}, 40), std::nullopt);
  EXPECT_EQ(judged(j, {30 * S, "chat.example.com"}, 45), "chat");
}

TEST(WebWaitJudge, LockForgetsEverything) {
  WebWaitJudge j;
  judged(j, {0, "chat.example.com", {0}}, 0);
  ASSERT_EQ(judged(j, {5 * S, "chat.example.com"}, 20), "chat");
  EXPECT_EQ(judged(j, {10 * S, "chat.example.com", {}, true}, 25), std::nullopt);
  EXPECT_EQ(judged(j, {15 * S, "chat.example.com"}, 30), std::nullopt);

  WebWaitJudge r;
  judged(r, {0, "chat.example.com", {0}}, 0);
  ASSERT_EQ(judged(r, {5 * S, "chat.example.com"}, 20), "chat");
  r.reset();
  EXPECT_EQ(judged(r, {10 * S, "chat.example.com"}, 25), std::nullopt);
}

TEST(WebWaitJudge, NeverQuietWithoutIdleOrWithBrowserSound) {
  WebWaitJudge no_idle;
  judged(no_idle, {0, "chat.example.com", {0}}, std::nullopt);
  for (std::int64_t t = 5 * S; t <= 60 * S; t += 5 * S) {
    EXPECT_EQ(judged(no_idle, {t, "chat.example.com"}, std::nullopt), std::nullopt) << t;
  }
  WebWaitJudge sound;
  judged(sound, {0, "chat.example.com", {0}}, 0);
  EXPECT_EQ(judged(sound, {5 * S, "chat.example.com", {}, false, true}, 30), std::nullopt);
  EXPECT_EQ(judged(sound, {10 * S, "chat.example.com"}, 14), std::nullopt);
  EXPECT_EQ(judged(sound, {15 * S, "chat.example.com"}, 15), "chat");
}

TEST(WebWaitJudge, NoSitesNoWait) {
  WebWaitJudge j;
  judged(j, {0, "chat.example.com", {0}}, 0, {});
  EXPECT_EQ(judged(j, {5 * S, "chat.example.com"}, 20, {}), std::nullopt);
}

TEST(WebAiSite, Json) {
  const WebAiSite chat{.id = "chat", .site = "chat.example.com", .name = "Chat"};
  EXPECT_EQ(json::parse<WebAiSite>(R"({"name":"Chat","id":"chat","site":"chat.example.com","x":1})"), chat);
  EXPECT_EQ(json::parse<WebAiSite>(R"(["chat.example.com","chat","Chat"])"), chat);
  EXPECT_EQ(json::write(json::Out(chat)), R"({"site":"chat.example.com","id":"chat","name":"Chat"})");
  for (const char* text : {R"({"id":"chat","site":"chat.example.com"})", R"(["chat.example.com","chat"])",
                           R"({"id":"chat","site":1,"name":"Chat"})", R"("chat")",
                           R"({"id":"a","id":"b","site":"s","name":"n"})"}) {
    EXPECT_FALSE(json::parse<WebAiSite>(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tracker_core
