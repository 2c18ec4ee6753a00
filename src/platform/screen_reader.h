#pragma once
// Names under which the screen reader is found on this platform.

namespace ds::platform {

/// File name of the screen reader's controller library.
extern const char* const kScreenReaderLibrary;
/// Lower-cased text that a running screen reader's process name contains.
extern const char* const kScreenReaderProcess;
/// Process name of the desktop's own screen reader, which speaks for itself
/// and has no controller library (empty where there is none to look for).
extern const char* const kDesktopScreenReaderProcess;
/// Exported speaking function: takes one UTF-16 string (on every platform).
inline constexpr const char* kScreenReaderSpeakFunction = "nvdaController_speakText";
using ScreenReaderSpeakFn = unsigned long (*)(const char16_t* text);

}  // namespace ds::platform
