#pragma once
// A recording as a skill package for a desktop-automation agent: a Markdown
// guide at the output path and, beside it, the step pictures in screenshots/,
// the step records in steps.json and the manifest skill.json.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "core/result.h"
#include "export/export_records.h"
#include "export/skill_steps.h"

namespace sarvik::exporting {

// The title's ASCII slug (at most 48 characters, "sarvik-skill" when none),
// "-", and the last 8 letters and digits of the id ("skill" when none).
std::string skill_package_name(const ExportRecording& recording);

// A step marked as a variable, in export order.
struct SkillInput {
  std::string name;         // the trimmed parameter name
  const db::StepRow* step;  // borrowed from the export's list
  std::string sample;       // the trimmed description, whatever the action
};

std::vector<SkillInput> collect_skill_inputs(const std::vector<db::StepRow>& steps);
// The manifest's "inputs": "name", and "sample" only for typed or pasted text.
std::vector<json::Value> collect_skill_input_objects(const std::vector<db::StepRow>& steps);

json::Value serialize_skill_step(const SkillStepData& record);

// "step-07.jpg": the number padded to two digits, the source's
// extension when it is jpg, jpeg, png or webp (any case), else png.
std::string skill_picture_name(std::int32_t step_number, std::string_view screenshot_path);

// The front-matter description as a YAML double-quoted scalar's content.
std::string yaml_quoted_content(std::string_view text);

// Writes the package and returns the output path as text. Every file goes
// through a PendingFile, so a failure keeps an earlier file whole and a link
// at a file's place is replaced, never written through; a screenshots folder
// that is a link is refused. Errors: "Failed to
// create screenshots directory: ", "Failed to write SKILL.md: ", "Failed to
// write steps.json: " and "Failed to write skill.json: " with the system's
// text; pictures that cannot be read or written are left out silently.
Result<std::string> write_skill_package(const std::filesystem::path& output_path, const ExportRecording& recording,
                                        const std::vector<db::StepRow>& steps, const CropSet& crop,
                                        SkillStepMap records);

}  // namespace sarvik::exporting
