#include "platform/curl_program.h"

namespace ds::platform {

// The curl.exe that Windows ships in System32.
const char* const kCurlProgram = "curl.exe";

}  // namespace ds::platform
