#pragma once
#include <string>

#include "base/byte_buffer.h"

namespace pixreel {

struct TSaveResult {
  bool Ok = false;
  std::string Path;   // the file written, or the one that could not be (file-system bytes)
  std::string Error;  // the message for the user when not Ok, in the code page
};

// Folder is in the file system's encoding (UTF-8), whatever the code page.
// Saves the bytes as Folder + "/P" + stamp + Extension, creating the folder
// (with its parents) when it is missing. An existing file is never touched:
// a taken name gets "-1", "-2", ... before the extension.
[[nodiscard]] TSaveResult SaveBody(const std::string& Folder, const std::string& Stamp,
                                   const std::string& Extension, const TByteBuffer& Body);

}  // namespace pixreel
