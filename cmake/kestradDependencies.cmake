# The libraries the kestrad modules link, as imported targets: used by the build itself and
# by the package configuration that a server's build finds.
if(NOT TARGET kestrad::pam)
  find_library(KESTRAD_PAM_LIBRARY pam REQUIRED)
  find_path(KESTRAD_PAM_INCLUDE_DIR security/pam_appl.h REQUIRED)
  add_library(kestrad::pam UNKNOWN IMPORTED)
  set_target_properties(kestrad::pam PROPERTIES
    IMPORTED_LOCATION "${KESTRAD_PAM_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${KESTRAD_PAM_INCLUDE_DIR}")
endif()
if(NOT TARGET kestrad::crypt)
  find_library(KESTRAD_CRYPT_LIBRARY crypt REQUIRED)
  find_path(KESTRAD_CRYPT_INCLUDE_DIR crypt.h REQUIRED)
  add_library(kestrad::crypt UNKNOWN IMPORTED)
  set_target_properties(kestrad::crypt PROPERTIES
    IMPORTED_LOCATION "${KESTRAD_CRYPT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${KESTRAD_CRYPT_INCLUDE_DIR}")
endif()
if(NOT TARGET kestrad::pq)
  # libpq, for the "pgsql" method; the database server's own headers are not needed.
  find_library(KESTRAD_PQ_LIBRARY pq REQUIRED)
  find_path(KESTRAD_PQ_INCLUDE_DIR libpq-fe.h PATH_SUFFIXES postgresql pgsql REQUIRED)
  add_library(kestrad::pq UNKNOWN IMPORTED)
  set_target_properties(kestrad::pq PROPERTIES
    IMPORTED_LOCATION "${KESTRAD_PQ_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${KESTRAD_PQ_INCLUDE_DIR}")
endif()
