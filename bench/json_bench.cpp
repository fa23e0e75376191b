// Strict record reading speed on a settings-sized record.
#include <benchmark/benchmark.h>

#include "tracker-core/json.h"

namespace {

struct Rec {
  std::int64_t a = 0, b = 0, c = 0;
  std::string name;
  std::vector<std::int64_t> days;
};

bool read_json(tracker_core::json::Value v, Rec& out, std::string& err) {
  tracker_core::json::Reader r(v);
  r.optional("a", out.a).optional("b", out.b).optional("c", out.c).optional("name", out.name).optional("days", out.days);
  if (!r.ok()) err = r.error();
  return r.ok();
}

const std::string TEXT =
    R"({"a":1,"b":22,"c":333,"name":"Asia/Kolkata","days":[1,2,3,4,5],"unknownLong":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","more":{"x":[1,2,3]}})";

void BM_ReadRecord(benchmark::State& state) {
  tracker_core::json::Document doc;
  for (auto _ : state) {
    auto v = doc.parse(TEXT);
    Rec r;
    std::string err;
    benchmark::DoNotOptimize(read_json(*v, r, err));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TEXT.size()));
}
BENCHMARK(BM_ReadRecord);

// The same through json::parse, which makes a parser for each text.
void BM_ParseRecord(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tracker_core::json::parse<Rec>(TEXT));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TEXT.size()));
}
BENCHMARK(BM_ParseRecord);

}  // namespace
