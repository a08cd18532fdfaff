#pragma once
#include <cstdint>
#include <string>

#include "app/run/run_status.h"

namespace pixreel {

// The run's default words: the button's captions and the status line's
// texts as the command line and the Chinese window show them. The words
// are UTF-8 here (a translation looks them up as they are); the texts come
// in the code page.
const char* CaptionWord(TRunState State);
inline constexpr char kConnectingWord[] = " 正在连接 ";
inline constexpr char kReceivedWord[] = " 已下载: ";
inline constexpr char kDoneWord[] = " 完成";

// The caption of State, in the code page.
std::string CaptionText(TRunState State);
// The status line of Status, in the code page: " 正在连接 " and the URL,
// the progress text, or " 完成".
std::string StatusText(const TRunStatus& Status);

// "[3/100] 已下载: 12K/50K (25.00%)": the head's number of Total, the
// kilobytes received and, when a length was announced, its kilobytes and
// the share received ("0.00%" with the locale's decimal separator).
std::string ProgressText(int32_t Current, int32_t Total, int64_t Received, int64_t ContentLength);
// Its parts around the word: "[3/100]" and "12K/50K (25.00%)".
std::string ProgressHead(int32_t Current, int32_t Total);
std::string ProgressFigures(int64_t Received, int64_t ContentLength);

}  // namespace pixreel
