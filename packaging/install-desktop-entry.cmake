# Run by `cmake --install`: writes the desktop entry with the installed
# program's full path in its Exec line, so the desktop starts it also where
# the prefix's bin folder is not on its PATH (~/.local/bin often is not), and
# installs it. Needs QUENFEL_DESKTOP_ENTRY (the entry as written in the
# sources), QUENFEL_ENTRY_BUILD_DIR, QUENFEL_BINDIR and QUENFEL_APPLICATIONS_DIR
# (both relative to the prefix).
set(program "${CMAKE_INSTALL_PREFIX}/${QUENFEL_BINDIR}/quenfel")
# Inside a quoted Exec argument these would need escaping rules of their
# own, and no value of a desktop entry can hold a control character.
set(controls "")
foreach(code RANGE 1 31)
  string(ASCII ${code} control)
  string(APPEND controls "${control}")
endforeach()
string(ASCII 127 control)
string(APPEND controls "${control}")
if(program MATCHES "[\"`$\\\\%${controls}]")
  message(FATAL_ERROR "the install prefix may not contain \", `, $, \\, % or a control character: ${CMAKE_INSTALL_PREFIX}")
endif()
# The path is quoted only where the desktop entry rules ask for it (a space,
# a quote, a shell sign): launchers that split the Exec line themselves,
# xdg-open's generic mode among them, take a quote for part of the name.
if(program MATCHES "[ '><~|&;*?#()]")
  set(program "\"${program}\"")
endif()
file(READ "${QUENFEL_DESKTOP_ENTRY}" entry)
string(REGEX REPLACE "\nExec=quenfel " "\nExec=${program} " entry "${entry}")
get_filename_component(name "${QUENFEL_DESKTOP_ENTRY}" NAME)
file(WRITE "${QUENFEL_ENTRY_BUILD_DIR}/${name}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUENFEL_APPLICATIONS_DIR}" TYPE FILE
     FILES "${QUENFEL_ENTRY_BUILD_DIR}/${name}")
