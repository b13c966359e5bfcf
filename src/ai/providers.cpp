#include "ai/providers.h"

#include "core/json_text.h"

namespace sarvik::ai {

const json::RecordReader<AiProvider>& ai_provider_reader() {
  static const json::RecordReader<AiProvider> reader("AiProvider", {
                                                                       json::field("id", &AiProvider::id),
                                                                       json::field("name", &AiProvider::name),
                                                                       json::field("base_url", &AiProvider::base_url),
                                                                       json::field("model", &AiProvider::model),
                                                                   });
  return reader;
}

Result<void> read_into(AiProvider& out, const json::Value& v) {
  SARVIK_ASSIGN_OR_RETURN(out, ai_provider_reader().read(v));
  return {};
}

const json::RecordReader<AiConfig>& ai_config_reader() {
  static const json::RecordReader<AiConfig> reader("AiConfig", {
                                                                   json::field("provider", &AiConfig::provider),
                                                                   json::field("api_key", &AiConfig::api_key),
                                                               });
  return reader;
}

const json::RecordReader<CustomProvider>& custom_provider_reader() {
  static const json::RecordReader<CustomProvider> reader("CustomProvider",
                                                         {
                                                             json::field("id", &CustomProvider::id),
                                                             json::field("name", &CustomProvider::name),
                                                             json::field("base_url", &CustomProvider::base_url),
                                                             json::field("models", &CustomProvider::models),
                                                         });
  return reader;
}

Result<AiConfig> read_ai_config(std::string_view text) {
  SARVIK_ASSIGN_OR_RETURN(json::Value value, json::parse_strict(text));
  return ai_config_reader().read(value);
}

Result<std::vector<CustomProvider>> read_custom_provider_list(std::string_view text) {
  SARVIK_ASSIGN_OR_RETURN(json::Value value, json::parse_strict(text));
  return json::read_record_list(value, custom_provider_reader());
}

json::OrderedValue serialize_ai_provider(const AiProvider& provider) {
  return {{"id", provider.id}, {"name", provider.name}, {"base_url", provider.base_url}, {"model", provider.model}};
}

json::OrderedValue serialize_ai_config(const AiConfig& config) {
  return {{"provider", serialize_ai_provider(config.provider)}, {"api_key", config.api_key}};
}

json::OrderedValue serialize_custom_provider(const CustomProvider& provider) {
  return {{"id", provider.id},
          {"name", provider.name},
          {"base_url", provider.base_url},
          {"models", json::OrderedValue(provider.models)}};
}

Result<std::string> ai_config_to_json(const AiConfig& config) { return json::write(serialize_ai_config(config)); }

void to_json(json::OrderedValue& out, const AiConfig& config) { out = serialize_ai_config(config); }
void to_json(json::OrderedValue& out, const CustomProvider& provider) { out = serialize_custom_provider(provider); }

AiConfig clone_ai_config(const AiConfig& config) { return config; }

}  // namespace sarvik::ai
