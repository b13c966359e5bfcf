#pragma once
// The language-model provider records: one provider's settings (AiConfig with
// its AiProvider) and a provider the user added (CustomProvider).

#include <string>
#include <vector>

#include "core/json_read.h"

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

}  // namespace sarvik::ai
