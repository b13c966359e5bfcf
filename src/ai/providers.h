#pragma once
// The language-model provider records: one provider's settings (AiConfig with
// its AiProvider) and a provider the user added (CustomProvider).

#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/result.h"

namespace sarvik::ai {

struct AiProvider {
  std::string id;
  std::string name;
  std::string base_url;
  std::string model;

  bool operator==(const AiProvider&) const = default;
};

struct AiConfig {
  AiProvider provider;
  std::string api_key;

  bool operator==(const AiConfig&) const = default;
};

struct CustomProvider {
  std::string id;
  std::string name;
  std::string base_url;
  std::vector<std::string> models;  // may be empty, but must be given

  bool operator==(const CustomProvider&) const = default;
};

// Each reader takes the object form (every field required) or the array form
// (exactly one element per field); an AiConfig's provider may come in either.
const json::RecordReader<AiProvider>& ai_provider_reader();
const json::RecordReader<AiConfig>& ai_config_reader();
const json::RecordReader<CustomProvider>& custom_provider_reader();

// Lets a record reader read a nested provider field.
Result<void> read_into(AiProvider& out, const json::Value& v);

// A whole stored setting: exactly one JSON value (blanks around it allowed),
// no key twice in one object. Errors are the reader's texts.
Result<AiConfig> read_ai_config(std::string_view text);
Result<std::vector<CustomProvider>> read_custom_provider_list(std::string_view text);

// The object form, keys in field order; json::write gives the compact text.
json::OrderedValue serialize_ai_provider(const AiProvider& provider);
json::OrderedValue serialize_ai_config(const AiConfig& config);
json::OrderedValue serialize_custom_provider(const CustomProvider& provider);
// The text of serialize_ai_config. Every field is text, so writing cannot
// fail; the Result is the writer's contract with its callers.
Result<std::string> ai_config_to_json(const AiConfig& config);

// The replies of the settings commands.
void to_json(json::OrderedValue& out, const AiConfig& config);
void to_json(json::OrderedValue& out, const CustomProvider& provider);

// An independent copy for work that outlives the job that resolved it.
AiConfig clone_ai_config(const AiConfig& config);

}  // namespace sarvik::ai
