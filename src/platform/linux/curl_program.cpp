#include "platform/curl_program.h"

namespace ds::platform {

const char* const kCurlProgram = "curl";

}  // namespace ds::platform
