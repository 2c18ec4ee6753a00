#pragma once
// setenv and unsetenv for the tests on Windows, whose C runtime has neither;
// the build includes this in every test source there.
#include <stdlib.h>

static inline int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && getenv(name) != NULL) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

static inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
