#pragma once
// setenv and unsetenv for the tests on Windows, whose C runtime has neither;
// the build includes this in every test source there. A value may also be
// a path's own (UTF-16) text, as tests pass path.c_str().
#include <stdlib.h>

static inline int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && getenv(name) != NULL) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

static inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

#ifdef __cplusplus
#include <string>

static inline int setenv(const char* name, const wchar_t* value, int overwrite) {
    if (overwrite == 0 && getenv(name) != NULL) return 0;
    const std::string n(name);
    return _wputenv_s(std::wstring(n.begin(), n.end()).c_str(), value) == 0 ? 0 : -1;
}
#endif
