// TResultsFile::Write over arbitrary texts. Input: a byte that picks the
// code page (even: UTF-8, odd: GBK), then, cut at LF: the URL, the final
// URL, the status line, the content type, the file name and the reason.
// What is written is one line of valid JSON, read here by nlohmann-json,
// holding the numbers given and, in UTF-8, every text that is valid UTF-8
// byte for byte.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/run/output/results_file.h"
#include "base/codepage.h"
#include "input_fields.h"
#include "temp_file.h"

namespace {

bool ValidUtf8(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const unsigned c = b[i];
    size_t len = c < 0x80                   ? 1
                 : (c >= 0xC2 && c <= 0xDF) ? 2
                 : (c >= 0xE0 && c <= 0xEF) ? 3
                 : (c >= 0xF0 && c <= 0xF4) ? 4
                                            : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

void ExpectText(const nlohmann::json& line, const char* key, const std::string& given, bool exact) {
  const auto& value = line.at(key);
  if (!value.is_string()) std::abort();
  if (exact && ValidUtf8(given) && value.get<std::string>() != given) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool gbk = (data[0] & 1) != 0;
  static bool set_up = false;
  static bool was_gbk = false;
  if (!set_up || was_gbk != gbk) {
    if (!pixreel::SetCodePage(gbk ? "GBK" : "UTF-8")) std::abort();
    set_up = true;
    was_gbk = gbk;
  }
  const auto f = pixreel::fuzz::InputFields(data + 1, size - 1, 6);
  pixreel::TUrlResult result;
  result.Number = static_cast<int64_t>(size) * 7919 - 100000;
  result.Url = f[0];
  result.FinalUrl = f[1];
  result.Status = f[2];
  result.ContentType = f[3];
  result.Bytes = static_cast<int64_t>(f[4].size()) << 33;
  if (!f[4].empty()) result.File = f[4];
  result.Outcome = static_cast<pixreel::TUrlOutcome>(size % 4);
  if (!f[5].empty()) result.Reason = f[5];

  const std::string& path = pixreel::fuzz::ScratchPath("results");
  pixreel::TResultsFile file;
  std::string error;
  if (!file.Open(path, error) || !file.Write(result, error)) std::abort();
  const std::string written = pixreel::fuzz::ReadWhole(path);
  if (written.empty() || written.back() != '\n' || written.find('\n') != written.size() - 1) std::abort();

  const nlohmann::json line = nlohmann::json::parse(written, nullptr, false);
  if (line.is_discarded() || !line.is_object() || line.size() != 9) std::abort();
  if (line.at("n") != result.Number || line.at("bytes") != result.Bytes) std::abort();
  if (line.at("outcome") != std::string(pixreel::OutcomeName(result.Outcome))) std::abort();
  ExpectText(line, "url", result.Url, !gbk);
  ExpectText(line, "final_url", result.FinalUrl, !gbk);
  ExpectText(line, "status", result.Status, !gbk);
  ExpectText(line, "content_type", result.ContentType, !gbk);
  // File names are file-system bytes whatever the code page.
  if (result.File)
    ExpectText(line, "file", *result.File, true);
  else if (!line.at("file").is_null())
    std::abort();
  if (result.Reason)
    ExpectText(line, "reason", *result.Reason, !gbk);
  else if (!line.at("reason").is_null())
    std::abort();
  return 0;
}
