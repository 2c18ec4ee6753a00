# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads).
#
# DUNESTOMP_WIN_PREFIX names the folder where tools/build-win-deps.sh put the
# Windows libraries; every find_* call looks there and nowhere on the host.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_ds_triple x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need it (the win32 one has none).
set(CMAKE_C_COMPILER ${_ds_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_ds_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_ds_triple}-windres)
set(CMAKE_AR ${_ds_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_ds_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compile projects read this file again; let the prefix reach them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DUNESTOMP_WIN_PREFIX)
if(NOT DUNESTOMP_WIN_PREFIX AND DEFINED ENV{DUNESTOMP_WIN_PREFIX})
  set(DUNESTOMP_WIN_PREFIX "$ENV{DUNESTOMP_WIN_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH ${DUNESTOMP_WIN_PREFIX} /usr/${_ds_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows .pc files only, with their paths as written.
if(DUNESTOMP_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${DUNESTOMP_WIN_PREFIX}/lib/pkgconfig:${DUNESTOMP_WIN_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Programs built for Windows run on this host under Wine (tests, discovery).
find_program(DUNESTOMP_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(DUNESTOMP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DUNESTOMP_WINE})
endif()
