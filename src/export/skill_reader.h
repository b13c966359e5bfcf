#pragma once
// Reading a skill package back: its manifest checked, the files it names
// looked for inside the package folder, its steps counted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "export/skill_steps.h"

namespace sarvik::exporting {

struct SkillManifestFiles {
  std::string skill;
  std::string screenshots;
  std::string steps;
};

struct SkillManifest {
  std::string schema;
  std::string name;
  std::string title;
  std::string app;
  std::string recorded_at;
  SkillManifestFiles files;
  SkillQuality quality;
};

struct SkillStepsFile {
  std::vector<SkillStepData> steps;
};

// The whole text as the record, keys in any order, unknown keys skipped, a
// field named twice refused; also the array of the values in field order.
// Messages end with " at line L column C".
Result<SkillManifest> deserialize_skill_manifest(std::string_view text);
Result<SkillStepsFile> deserialize_skill_steps_file(std::string_view text);

// The command's reply for the package folder `dir`: name, title, app,
// recorded_at, the guide, screenshots and steps paths, the step count and the
// manifest's quality counts. Only reads. A steps file that cannot be read,
// is no valid list of steps or holds more than the step cap fails the call.
Result<json::OrderedValue> load_skill_package(const std::string& dir);

}  // namespace sarvik::exporting
