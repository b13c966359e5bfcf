#include "ai/sanitize.h"

#include <gtest/gtest.h>

#include <string>

namespace sarvik::ai {
namespace {

TEST(SanitizeText, PatternsInOrder) {
  std::string fullwidth19;
  for (int i = 0; i < 19; ++i) fullwidth19 += "１";
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"身份证 11010519491231002X 号", "身份证 [已隐藏] 号"},
      {"11010519491231002x", "[已隐藏]"},
      {"卡号6222020200112233445", "卡号[已隐藏]"},  // 19 digits
      {"62220202001122334455", "[已隐藏]5"},        // 20 digits: the first 19 go
      {"6222020200112233", "[已隐藏]"},             // 16 digits
      {"622202020011223", "622202020011223"},       // 15 digits, no mobile number inside
      {"电话13812345678", "电话[已隐藏]"},
      {"12812345678", "12812345678"},
      {"拨打 +86 138 0013 8000 或 138-0013-8000", "拨打 [已隐藏] 或 [已隐藏]"},
      {"密钥ABCDE12345FGHJK678", "密钥[已隐藏]"},  // credit-code alphabet, 18 characters
      {"13812345678@example.com", "[已隐藏]@example.com"},
      {"请联系 zhang.san@example.com.", "请联系 [已隐藏]."},
      {"用户_名@例子.中国", "[已隐藏]"},  // \w takes letters of every script
      {"车牌京A12345", "车牌[已隐藏]"},
      {"粤B1234学", "[已隐藏]"},
      {"京AO1234", "京AO1234"},  // O is no plate character
      {fullwidth19, "[已隐藏]"},
      {"点击「保存」按钮 - 第 3 步", "点击「保存」按钮 - 第 3 步"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_text(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace sarvik::ai
