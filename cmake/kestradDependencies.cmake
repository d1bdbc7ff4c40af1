# The libraries the kestrad modules link, as imported targets: used by the build itself and
# by the package configuration that a server's build finds.

# kestrad_import_library(NAME LIBRARY HEADER [PATH_SUFFIXES...]) defines kestrad::NAME from
# the library file and the directory of its header.
function(kestrad_import_library name library header)
  if(TARGET kestrad::${name})
    return()
  endif()
  string(TOUPPER ${name} upper)
  find_library(KESTRAD_${upper}_LIBRARY ${library} REQUIRED)
  find_path(KESTRAD_${upper}_INCLUDE_DIR ${header} PATH_SUFFIXES ${ARGN} REQUIRED)
  add_library(kestrad::${name} UNKNOWN IMPORTED)
  set_target_properties(kestrad::${name} PROPERTIES
    IMPORTED_LOCATION "${KESTRAD_${upper}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${KESTRAD_${upper}_INCLUDE_DIR}")
endfunction()

kestrad_import_library(pam pam security/pam_appl.h)
kestrad_import_library(crypt crypt crypt.h)

# The database client libraries are opened at run time by the methods that use them; what
# that takes is dlopen, which some C libraries keep in a library of its own.
if(NOT TARGET kestrad::dl)
  include(CheckSymbolExists)
  include(CMakePushCheckState)
  # Asked with nothing of the caller's own checks around it.
  cmake_push_check_state(RESET)
  check_symbol_exists(dlopen dlfcn.h KESTRAD_DLOPEN_IN_LIBC)
  cmake_pop_check_state()
  add_library(kestrad::dl INTERFACE IMPORTED)
  if(NOT KESTRAD_DLOPEN_IN_LIBC)
    set_target_properties(kestrad::dl PROPERTIES INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
  endif()
endif()
