#pragma once
// The system's command-line HTTP client, the fallback transport to the site.

namespace ds::platform {

/// Its program name, found through the system's search for programs.
extern const char* const kCurlProgram;

}  // namespace ds::platform
