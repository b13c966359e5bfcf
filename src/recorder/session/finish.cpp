#include "recorder/session/finish.h"

namespace sarvik::recorder {

Result<void> finish_recording(RecordingManager&, db::DbState&, const std::string&) { return error("not yet"); }

std::pair<db::RecordingSave, std::string> build_recording_save(std::string id, const std::string&,
                                                               const std::vector<RecordedStep>&,
                                                               std::optional<std::string>, SystemTime) {
  return {db::RecordingSave{std::move(id), "", "", std::nullopt, {}}, ""};
}

std::vector<db::StepSave> collect_step_saves(const std::vector<RecordedStep>&) { return {}; }

}  // namespace sarvik::recorder
