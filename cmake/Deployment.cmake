# Deployment settings come from the build; an installation may override them
# with deployment.json in the program folder.
set(GAME_SITE_URL "https://127.0.0.1:8443/dunestomp" CACHE STRING
    "The game site's origin followed by /dunestomp")
set(DUNESTOMP_SITE_CA_FILE "" CACHE FILEPATH
    "Certificate authority file to trust for the game site; empty: the system's store")
set(DUNESTOMP_SETTINGS_KEY "" CACHE STRING
    "Fernet key of config.dat (44 url-safe base64 characters); empty: one kept in the build tree")
set(DUNESTOMP_UPDATE_PUBLIC_KEY "" CACHE STRING
    "minisign public key that verifies update packages: the RW... line of its .pub file; empty: none")
set(DUNESTOMP_UPDATE_PUBLIC_KEY_FILE "" CACHE FILEPATH
    "minisign .pub file whose key verifies update packages (instead of DUNESTOMP_UPDATE_PUBLIC_KEY)")

set(_key "${DUNESTOMP_SETTINGS_KEY}")
set(_key_source given)
if(_key STREQUAL "")
  set(_key_source build-tree)
  # A build tree keeps one random key, so it always reads the files it wrote.
  set(_key_file ${CMAKE_BINARY_DIR}/settings_key.txt)
  if(NOT EXISTS ${_key_file})
    execute_process(
      COMMAND openssl rand -base64 32
      OUTPUT_VARIABLE _raw OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR _raw STREQUAL "")
      message(FATAL_ERROR "openssl rand failed: cannot make a settings key")
    endif()
    string(REPLACE "+" "-" _raw "${_raw}")
    string(REPLACE "/" "_" _raw "${_raw}")
    file(WRITE ${_key_file} "${_raw}")
  endif()
  file(READ ${_key_file} _key)
  string(STRIP "${_key}" _key)
endif()
string(LENGTH "${_key}" _key_len)
if(NOT _key_len EQUAL 44)
  message(FATAL_ERROR "The settings key must be 44 url-safe base64 characters")
endif()

# Without a key the game refuses every update package.
set(_pubkey "${DUNESTOMP_UPDATE_PUBLIC_KEY}")
if(NOT DUNESTOMP_UPDATE_PUBLIC_KEY_FILE STREQUAL "")
  if(NOT _pubkey STREQUAL "")
    message(FATAL_ERROR "Set DUNESTOMP_UPDATE_PUBLIC_KEY or DUNESTOMP_UPDATE_PUBLIC_KEY_FILE, not both")
  endif()
  # A .pub file: an untrusted comment, then the key line.
  file(STRINGS ${DUNESTOMP_UPDATE_PUBLIC_KEY_FILE} _pub_lines)
  list(LENGTH _pub_lines _pub_count)
  if(_pub_count LESS 2)
    message(FATAL_ERROR "${DUNESTOMP_UPDATE_PUBLIC_KEY_FILE} is not a minisign public key file")
  endif()
  list(GET _pub_lines 1 _pubkey)
endif()
string(STRIP "${_pubkey}" _pubkey)
if(NOT _pubkey STREQUAL "" AND NOT _pubkey MATCHES "^RW[A-Za-z0-9+/]+$")
  message(FATAL_ERROR "The update public key must be a minisign public key line (RW...)")
endif()

set(DS_BUILD_SITE_URL "${GAME_SITE_URL}")
set(DS_BUILD_SETTINGS_KEY "${_key}")
set(DS_BUILD_UPDATE_PUBLIC_KEY "${_pubkey}")
set(DS_BUILD_SITE_CA_FILE "${DUNESTOMP_SITE_CA_FILE}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_build.cpp.in
               ${CMAKE_BINARY_DIR}/generated/deployment_build.cpp @ONLY)
# The program's one version number is the project's.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${CMAKE_BINARY_DIR}/generated/core/version.h @ONLY)

# What the publishing tool checks a program folder against: the version it
# was built as, a fingerprint of its settings key (the key itself stays out
# of the folder; its hash tells nothing of it) and whether the key was given
# to the build or made by the build tree, as a fresh tree makes a new one.
string(SHA256 _key_fingerprint "${_key}")
file(CONFIGURE OUTPUT ${DUNESTOMP_INTERNAL_DIR}/release.txt
     CONTENT "version=${PROJECT_VERSION}\nsettings_key_sha256=${_key_fingerprint}\nsettings_key_source=${_key_source}\n")
