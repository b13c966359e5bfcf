#include "core/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sarvik::json {
namespace {

TEST(JsonFormatF64, ShortestRoundTripWithFraction) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.2345e25, "1.2345e25"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.value;
}

TEST(JsonWrite, CompactInDeclaredOrSortedOrder) {
  OrderedValue v = OrderedValue::object();
  v["b"] = 1;
  v["a"] = OrderedValue::array({1.0, "x\"\n\x01", nullptr, true});
  v["é"] = OrderedValue::object({{"z", 0}, {"y", -1}});
  EXPECT_EQ(write(v), R"({"b":1,"a":[1.0,"x\"\n\u0001",null,true],"é":{"z":0,"y":-1}})");
  EXPECT_EQ(write_sorted(v), R"({"a":[1.0,"x\"\n\u0001",null,true],"b":1,"é":{"y":-1,"z":0}})");
  EXPECT_EQ(write(nlohmann::json::parse(R"({"b":2,"a":0.5})")), R"({"a":0.5,"b":2})");
}

TEST(JsonWrite, LeavesNonAsciiAndSlashAlone) { EXPECT_EQ(quote("岚栈/\t"), "\"岚栈/\\t\""); }

}  // namespace
}  // namespace sarvik::json
