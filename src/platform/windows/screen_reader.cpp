#include "platform/screen_reader.h"

namespace ds::platform {

const char* const kScreenReaderLibrary = "nvdaControllerClient.dll";
const char* const kScreenReaderProcess = "nvda.exe";
const char* const kDesktopScreenReaderProcess = "";

}  // namespace ds::platform
