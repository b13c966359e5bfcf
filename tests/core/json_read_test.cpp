#include "core/json_read.h"

#include <gtest/gtest.h>

#include <optional>

namespace sarvik::json {
namespace {

Value parse(const char* text) { return Value::parse(text); }

TEST(JsonDescribe, NamesEveryKindOfValue) {
  struct Case {
    const char* json;
    const char* got;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"3.0", "floating point `3.0`"},
      {"12.5", "floating point `12.5`"},
      {"1e21", "floating point `1e21`"},
      {"-0.0", "floating point `-0.0`"},
      {"1e-7", "floating point `1e-7`"},
      {R"("a\"b\\c\nd")", R"(string "a\"b\\c\nd")"},
      {R"("")", R"(string "")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse(c.json)), c.got) << c.json;
}

TEST(JsonValueReaders, AcceptAndRefuseByKind) {
  struct Case {
    const char* json;
    Result<void> (*read)(const Value&);
    const char* error;  // nullptr: accepted
  };
  auto text = [](const Value& v) -> Result<void> {
    SARVIK_TRY(read_text(v));
    return {};
  };
  auto boolean = [](const Value& v) -> Result<void> {
    SARVIK_TRY(read_bool(v));
    return {};
  };
  auto i32 = [](const Value& v) -> Result<void> {
    SARVIK_TRY(read_i32(v));
    return {};
  };
  auto i64 = [](const Value& v) -> Result<void> {
    SARVIK_TRY(read_i64(v));
    return {};
  };
  auto u32 = [](const Value& v) -> Result<void> {
    SARVIK_TRY(read_u32(v));
    return {};
  };
  auto u64 = [](const Value& v) -> Result<void> {
    SARVIK_TRY(read_u64(v));
    return {};
  };
  auto texts = [](const Value& v) -> Result<void> {
    SARVIK_TRY(read_text_array(v));
    return {};
  };
  Case cases[] = {
      {R"("")", text, nullptr},
      {"3", text, "invalid type: integer `3`, expected a string"},
      {"null", text, "invalid type: null, expected a string"},
      {"true", boolean, nullptr},
      {"1", boolean, "invalid type: integer `1`, expected a boolean"},
      {"-2147483648", i32, nullptr},
      {"2147483647", i32, nullptr},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", i32, "invalid value: integer `-2147483649`, expected i32"},
      {"3.0", i32, "invalid type: floating point `3.0`, expected i32"},
      {"2e3", i32, "invalid type: floating point `2000.0`, expected i32"},
      {R"("3")", i32, R"(invalid type: string "3", expected i32)"},
      {"-9223372036854775808", i64, nullptr},
      {"9223372036854775808", i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"4294967295", u32, nullptr},
      {"-1", u32, "invalid value: integer `-1`, expected u32"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"18446744073709551615", u64, nullptr},
      {"-1", u64, "invalid value: integer `-1`, expected u64"},
      {R"(["a","b"])", texts, nullptr},
      {R"(["a",1])", texts, "invalid type: integer `1`, expected a string"},
      {R"("a")", texts, R"(invalid type: string "a", expected a sequence)"},
  };
  for (const auto& c : cases) {
    const auto r = c.read(parse(c.json));
    if (c.error == nullptr)
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error();
    else
      EXPECT_EQ(r.ok() ? std::string("accepted") : r.error(), c.error) << c.json;
  }
}

struct Sample {
  std::string name;
  std::int32_t count = 0;
  std::optional<std::string> note;
  std::string mode;
  std::optional<std::int32_t> extra;
};

const RecordReader<Sample>& sample_reader() {
  static const RecordReader<Sample> reader("Sample", {
                                                         field("name", &Sample::name),
                                                         field("count", &Sample::count),
                                                         field("note", &Sample::note),
                                                         trailing_field("mode", &Sample::mode),
                                                         trailing_field("extra", &Sample::extra),
                                                     });
  return reader;
}

std::string read_error(const char* json) {
  const auto r = sample_reader().read(Value::parse(json));
  return r.ok() ? "accepted" : r.error();
}

TEST(RecordReader, ObjectForm) {
  struct Case {
    const char* json;
    const char* outcome;
  } cases[] = {
      {R"({"name":"a","count":1})", "accepted"},
      {R"({"name":"a","count":1,"note":null,"Name":5,"zzz":[]})", "accepted"},
      {R"({"count":1})", "missing field `name`"},
      // Both missing: the earlier in field order is named.
      {R"({"note":"x"})", "missing field `name`"},
      // Several bad members: the first in ascending key order decides.
      {R"({"name":5,"count":"x"})", R"(invalid type: string "x", expected i32)"},
      {R"({"name":5,"note":3})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","count":1,"mode":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","count":1,"extra":null})", "accepted"},
      {R"({"Name":"a","count":1})", "missing field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.outcome) << c.json;
}

TEST(RecordReader, ArrayForm) {
  struct Case {
    const char* json;
    const char* outcome;
  } cases[] = {
      {R"(["a",1,null])", "accepted"},
      {R"(["a",1,"n","m",2])", "accepted"},
      {R"(["a",1])", "invalid length 2, expected struct Sample with 5 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 5 elements"},
      {R"(["a",1,null,"m",2,6])", "invalid length 6, expected fewer elements in array"},
      // An element error comes before the length check of later fields.
      {R"(["a","x"])", R"(invalid type: string "x", expected i32)"},
      {R"("a")", R"(invalid type: string "a", expected struct Sample)"},
      {"null", "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.outcome) << c.json;
}

TEST(RecordReader, FillsFieldsAndDefaults) {
  const auto from_object = sample_reader().read(Value::parse(R"({"name":"a","count":-3,"note":"n","extra":7})"));
  ASSERT_TRUE(from_object.ok());
  EXPECT_EQ(from_object->name, "a");
  EXPECT_EQ(from_object->count, -3);
  EXPECT_EQ(from_object->note, "n");
  EXPECT_EQ(from_object->mode, "");
  EXPECT_EQ(from_object->extra, 7);

  const auto from_array = sample_reader().read(Value::parse(R"(["b",2,null])"));
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(from_array->note, std::nullopt);
  EXPECT_EQ(from_array->extra, std::nullopt);
}

TEST(RecordReader, ListReadsMixedFormsAndNamesBadElements) {
  const auto list = read_record_list(Value::parse(R"([["a",1,null],{"name":"b","count":2}])"), sample_reader());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].name, "b");

  EXPECT_EQ(read_record_list(Value::parse("{}"), sample_reader()).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(read_record_list(Value::parse("[3]"), sample_reader()).error(),
            "invalid type: integer `3`, expected struct Sample");
}

}  // namespace
}  // namespace sarvik::json
