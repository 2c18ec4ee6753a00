# cmake -DBINARY=... -DDEST=... -DDIRS=a;b -DOBJDUMP=... -P copy_runtime_dlls.cmake
# Copies the libraries that BINARY imports, and theirs in turn, from DIRS
# into DEST. The system's libraries are in none of DIRS and are left out.
# (file(GET_RUNTIME_DEPENDENCIES) lower-cases the names it reads and then
# misses "SDL2.dll" on a case-sensitive file system, hence this walk.)

cmake_minimum_required(VERSION 3.25)

# Every DLL in DIRS by its lower-cased name; the first folder wins.
set(known "")
foreach(dir ${DIRS})
  file(GLOB dlls "${dir}/*.dll")
  foreach(dll ${dlls})
    get_filename_component(name ${dll} NAME)
    string(TOLOWER ${name} key)
    if(NOT DEFINED path_${key})
      set(path_${key} ${dll})
    endif()
  endforeach()
endforeach()

set(queue ${BINARY})
set(seen "")
while(queue)
  list(POP_FRONT queue current)
  execute_process(COMMAND ${OBJDUMP} -p ${current} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump cannot read ${current}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(line ${imports})
    string(REGEX REPLACE "DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" key)
    if(key IN_LIST seen OR NOT DEFINED path_${key})
      continue()
    endif()
    list(APPEND seen ${key})
    list(APPEND queue ${path_${key}})
    file(COPY ${path_${key}} DESTINATION ${DEST})
  endforeach()
endwhile()
