# Run by `cmake --install`: writes the desktop entry with the installed
# program's full path in its Exec line, so the desktop starts it also where
# the prefix's bin folder is not on its PATH (~/.local/bin often is not), and
# installs it. Needs QUENFEL_DESKTOP_ENTRY (the entry as written in the
# sources), QUENFEL_ENTRY_BUILD_DIR, QUENFEL_BINDIR and QUENFEL_APPLICATIONS_DIR
# (both relative to the prefix).
set(program "${CMAKE_INSTALL_PREFIX}/${QUENFEL_BINDIR}/quenfel")
# Inside a quoted Exec argument these would need escaping rules of their own.
if(program MATCHES "[\"`$\\\\%]")
  message(FATAL_ERROR "the install prefix may not contain \", `, $, \\ or %: ${CMAKE_INSTALL_PREFIX}")
endif()
file(READ "${QUENFEL_DESKTOP_ENTRY}" entry)
string(REGEX REPLACE "\nExec=quenfel " "\nExec=\"${program}\" " entry "${entry}")
get_filename_component(name "${QUENFEL_DESKTOP_ENTRY}" NAME)
file(WRITE "${QUENFEL_ENTRY_BUILD_DIR}/${name}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUENFEL_APPLICATIONS_DIR}" TYPE FILE
     FILES "${QUENFEL_ENTRY_BUILD_DIR}/${name}")
