#include "app/run/options/flag_row.h"

namespace pixreel {

std::string KindProblem(const TFlagShape& Row) {
  switch (Row.Kind) {
    case TValueKind::Count:
      return " needs a number from " + std::to_string(Row.Min) +
             (Row.Max < INT32_MAX ? " to " + std::to_string(Row.Max) : std::string());
    case TValueKind::Seconds:
      return " needs seconds";
    case TValueKind::Bytes:
      return " needs bytes (a number, or with k, M or G)";
    case TValueKind::FileName:
      return " needs a file name";
    case TValueKind::Switch:
    case TValueKind::Text:
      break;
  }
  return {};
}

}  // namespace pixreel
