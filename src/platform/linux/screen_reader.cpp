#include "platform/screen_reader.h"

namespace ds::platform {

const char* const kScreenReaderLibrary = "libnvdaControllerClient.so";
const char* const kScreenReaderProcess = "nvda.exe";
const char* const kDesktopScreenReaderProcess = "orca";

}  // namespace ds::platform
