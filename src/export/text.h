#pragma once
// The two picture-less exports: Markdown for documentation tools and plain
// text with Chinese labels. Every value goes in exactly as handed over, with
// nothing escaped, trimmed or wrapped; the step count in both headers is the
// recording's stored total, not the number of steps exported.

#include <string>
#include <vector>

#include "export/export_records.h"

namespace sarvik::exporting {

// "## Step n · `action` · title", a blank line, the description with each
// line feed made a hard line break, and the tip as a quote.
std::string render_markdown_step(const db::StepRow& step);

// The title, the facts line and the step blocks between rules; no line feed
// after the last block.
std::string export_markdown(const ExportRecording& recording, const std::vector<db::StepRow>& steps);

// The title, the facts line and one block per step, each ending in an empty line.
std::string export_txt(const ExportRecording& recording, const std::vector<db::StepRow>& steps);

}  // namespace sarvik::exporting
