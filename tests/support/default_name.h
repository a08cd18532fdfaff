#pragma once
// The name a run without -o gives a body.

#include <string>

#include "app/run/output/output_name.h"

namespace pixreel::test {

// The default template rendered for a stamp and an extension
// ("P20260101000000000.jpg"); "" should it not render.
inline std::string DefaultName(const std::string& Stamp, const std::string& Extension) {
  std::string error;
  const std::optional<TOutputName> name = TOutputName::Parse(TOutputName::kDefault, error);
  TNameFields fields;
  fields.Stamp = Stamp;
  fields.Extension = Extension;
  return name ? name->Render(fields, error).value_or("") : "";
}

}  // namespace pixreel::test
