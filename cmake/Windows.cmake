# The Windows build: the game as a library behind a launcher, the program
# folder's _internal filled with the libraries it needs, and programs of the
# build run under Wine for the tests.

# Windows 10's API, UTF-16 calls, no min/max macros.
set(DS_WIN32_DEFINITIONS _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# Find modules of our own for what the dependency prefix holds.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows)

# The game's library in _internal and the function the launcher calls in it.
set(DUNESTOMP_PROGRAM_LIBRARY Dunestomp)
set(DUNESTOMP_PROGRAM_ENTRY dunestomp_main)

# Where the libraries of the build come from: the dependency prefix and the
# compiler's own runtime (libstdc++, libgcc, winpthread).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE _stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
  OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_stdcxx_dir ${_stdcxx} DIRECTORY)
get_filename_component(_winpthread_dir ${_winpthread} DIRECTORY)
set(DS_WIN_DLL_DIRS ${DUNESTOMP_WIN_PREFIX}/bin ${DUNESTOMP_WIN_PREFIX}/lib/gcc_x64_dll ${_stdcxx_dir}
    ${_winpthread_dir})
list(REMOVE_DUPLICATES DS_WIN_DLL_DIRS)

# Copies into _internal every library that `target` needs, and what those
# need in turn, from the folders above; the system's own are left alone.
function(ds_copy_runtime_dlls target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DDEST=${DUNESTOMP_INTERNAL_DIR}
            "-DDIRS=${DS_WIN_DLL_DIRS}" -DOBJDUMP=${CMAKE_OBJDUMP}
            -P ${PROJECT_SOURCE_DIR}/cmake/copy_runtime_dlls.cmake
    VERBATIM)
endfunction()

# Tests and tools run the build's programs under Wine: a prefix of the
# build's own (never the home folder's), quiet, with the build's libraries
# on its search path and a display of its own.
find_program(DS_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(DUNESTOMP_TESTS AND NOT DS_WINE)
  message(FATAL_ERROR "The Windows tests run under Wine: install wine64 (tools/install-deps.sh --windows)")
endif()
find_program(DS_XVFB Xvfb NO_CMAKE_FIND_ROOT_PATH)
set(DS_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(DS_WINEPATH "")
foreach(dir ${DS_WIN_DLL_DIRS})
  string(APPEND DS_WINEPATH "Z:${dir};")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
# A path of this machine as the Windows programs under Wine name it.
set(DS_HOST_PATH_PREFIX "Z:")
