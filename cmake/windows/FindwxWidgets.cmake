# wxWidgets for the Windows build: the package that wx's own CMake build
# installed in the dependency prefix. (CMake's FindwxWidgets would look for
# wx-config when cross-compiling, and find the host's GTK build.)
set(_ds_wx_args)
if(wxWidgets_FIND_VERSION)
  list(APPEND _ds_wx_args ${wxWidgets_FIND_VERSION})
endif()
if(wxWidgets_FIND_REQUIRED)
  list(APPEND _ds_wx_args REQUIRED)
endif()
find_package(wxWidgets ${_ds_wx_args} CONFIG COMPONENTS ${wxWidgets_FIND_COMPONENTS})
