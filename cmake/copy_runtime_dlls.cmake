# cmake -DBINARY=... -DDEST=... -DDIRS=a;b -DOBJDUMP=... -P copy_runtime_dlls.cmake
# Copies the libraries that BINARY imports, and theirs in turn, from DIRS
# into DEST. The system's libraries are in none of DIRS and stay unresolved.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  LIBRARIES ${BINARY}
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR system
  DIRECTORIES ${DIRS}
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-")
file(MAKE_DIRECTORY ${DEST})
foreach(dll ${found})
  file(COPY ${dll} DESTINATION ${DEST})
endforeach()
