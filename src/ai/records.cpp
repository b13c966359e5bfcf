#include "ai/records.h"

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

}  // namespace sarvik::ai
