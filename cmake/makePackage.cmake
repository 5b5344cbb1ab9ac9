# Assembles the release package folder (cmake -P, run by the dist target):
# the binaries without their symbols (the build keeps them), the headers a
# host includes, side by side with their includes cut to file names, the
# kernel's .def and import libraries, docs and samples, and the example host,
# built from the folder itself as a host developer builds it.
foreach(variable SOURCE_DIR PACKAGE_DIR BINARIES STRIP DLLTOOL LLVM_DLLTOOL C_COMPILER)
  if(NOT ${variable})
    message(FATAL_ERROR "makePackage.cmake: ${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${PACKAGE_DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "makePackage.cmake: failed: ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE ${PACKAGE_DIR})
file(MAKE_DIRECTORY ${PACKAGE_DIR}/include ${PACKAGE_DIR}/lib ${PACKAGE_DIR}/examples ${PACKAGE_DIR}/samples)

string(REPLACE "," ";" BINARIES "${BINARIES}")
foreach(binary IN LISTS BINARIES)
  get_filename_component(name ${binary} NAME)
  run(${STRIP} --strip-all -o ${PACKAGE_DIR}/${name} ${binary})
endforeach()

foreach(header abi/filter_abi.h kernel/kernel.h toolkit/hostkernel/toolkitKernel.h
               toolkit/hostkernel/toolkitBitmap.h)
  file(READ ${SOURCE_DIR}/${header} text)
  string(REGEX REPLACE "#include \"[A-Za-z/]+/([A-Za-z_]+\\.h)\"" "#include \"\\1\"" text "${text}")
  get_filename_component(name ${header} NAME)
  file(WRITE ${PACKAGE_DIR}/include/${name} "${text}")
endforeach()

file(COPY ${SOURCE_DIR}/toolkit/hostkernel/hostkernel.def DESTINATION ${PACKAGE_DIR}/lib)
run(${DLLTOOL} -d lib/hostkernel.def -D hostkernel.dll -l lib/libhostkernel.dll.a)
run(${LLVM_DLLTOOL} -m i386 -d lib/hostkernel.def -D hostkernel.dll -l lib/hostkernel.lib)

file(COPY ${SOURCE_DIR}/CHANGELOG.md DESTINATION ${PACKAGE_DIR})
file(COPY ${SOURCE_DIR}/docs/INTEGRATION.md DESTINATION ${PACKAGE_DIR})
configure_file(${SOURCE_DIR}/docs/PACKAGE.md ${PACKAGE_DIR}/README.md COPYONLY)
file(GLOB samples ${SOURCE_DIR}/toolkit/samples/*.p?m)
file(COPY ${samples} DESTINATION ${PACKAGE_DIR}/samples)

file(COPY ${SOURCE_DIR}/examples/example_host.c DESTINATION ${PACKAGE_DIR}/examples)
run(${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror -O2 -s -municode -Iinclude examples/example_host.c
    lib/libhostkernel.dll.a -o example_host.exe)
