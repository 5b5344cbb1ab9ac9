# find_program for a program the build cannot do without: when it is
# missing, the configure stops with its name, the Debian package that
# brings it (scripts/setup.sh installs every one the build needs) and what
# needs it, rather than going on without that part.
function(pnm_require_program variable package purpose)
  find_program(${variable} NAMES ${ARGN})
  if(NOT ${variable})
    list(GET ARGN 0 program)
    message(FATAL_ERROR "${program} not found, which ${purpose} needs: install the package ${package} "
                        "(scripts/setup.sh installs every package the build needs)")
  endif()
endfunction()
