#pragma once
// The full-HD page of known text the recognition and masking benchmarks
// read: two columns of 15 rows of English and Chinese lines, like a window
// with a side panel.

#include <string>
#include <vector>

#include "platform/types.h"
#include "recorder/ocr_render.h"

namespace sarvik::bench {

// Every fifth English row reads `fifth` (a phone number by default, which
// the masking finds); `shift` turns the rows so that pages differ.
inline platform::Image text_page(const std::string& fifth = "Phone 13812345678", int shift = 0) {
  const std::string english[] = {"File  Edit  View  Insert  Format  Tools  Help", "Quarterly report: revenue by region",
                                 "Click Save to keep your changes", "Search settings", fifth};
  const char* chinese[] = {"文件 编辑 视图 插入 格式 工具 帮助", "第三季度各地区销售额报告", "点击保存以保留您的更改",
                           "搜索设置", "欢迎使用岚栈步骤记录器"};
  std::vector<recorder::testing::TextLineSpec> lines;
  for (int row = 0; row < 15; ++row) {
    lines.push_back({english[(row + shift) % 5], 40, 60 + row * 64, 18});
    lines.push_back({chinese[(row + shift) % 5], 1000, 60 + row * 64, 20});
  }
  return recorder::testing::render_text_lines(1920, 1080, lines).image;
}

}  // namespace sarvik::bench
