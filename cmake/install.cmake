# What an install puts where: the tool and its manual page for administrators, the library
# with its public headers and package files for the server that links the same modules.
include(CMakePackageConfigHelpers)

install(TARGETS kestrad-user RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES man/kestrad-user.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# A system prefix keeps its configuration in /etc; any other prefix below itself.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(kestrad_conf_destination ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kestrad)
else()
  set(kestrad_conf_destination ${CMAKE_INSTALL_SYSCONFDIR}/kestrad)
endif()
install(FILES examples/kestrad.conf DESTINATION ${kestrad_conf_destination} RENAME kestrad.conf.sample)
install(FILES examples/pgsql/kestrad-users.sql examples/pgsql/kestrad-roles.sql DESTINATION ${kestrad_conf_destination})
install(FILES examples/mysql/kestrad-users.sql DESTINATION ${kestrad_conf_destination} RENAME kestrad-users.mysql.sql)

# The specified operations and records, and what they need; nothing private.
set(kestrad_public_headers
  auth/auth.h
  auth/hash_scheme.h
  base/secret.h
  base/text.h
  config/lookups.h
  config/misc.h
  config/param.h
  config/param_table.h
  limits/ipconn.h
  limits/throttle.h
  login/login_setup.h
  login/login_state.h
  share/share.h
  textuser/textuser.h
)
foreach(header IN LISTS kestrad_public_headers)
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrad/${header_dir})
endforeach()

install(TARGETS kestrad EXPORT kestradTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(kestrad_cmake_destination ${CMAKE_INSTALL_LIBDIR}/cmake/kestrad)
install(EXPORT kestradTargets NAMESPACE kestrad:: DESTINATION ${kestrad_cmake_destination})
configure_package_config_file(cmake/kestradConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/kestradConfig.cmake
  INSTALL_DESTINATION ${kestrad_cmake_destination})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kestradConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/kestradConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kestradConfigVersion.cmake
  cmake/kestradDependencies.cmake
  DESTINATION ${kestrad_cmake_destination})

# The pkg-config file finds the prefix from where it lies, so a staged install works too.
file(RELATIVE_PATH KESTRAD_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KESTRAD_PC_TO_PREFIX "${KESTRAD_PC_TO_PREFIX}")
# dlopen needs a library of its own only on some systems.
set(KESTRAD_PC_DL_LIBS "")
if(NOT KESTRAD_DLOPEN_IN_LIBC)
  foreach(library IN LISTS CMAKE_DL_LIBS)
    string(APPEND KESTRAD_PC_DL_LIBS " -l${library}")
  endforeach()
endif()
configure_file(cmake/kestrad.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kestrad.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrad.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
