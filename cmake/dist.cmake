# The release package of the Windows build, a host developer's whole kit: one
# folder and one .zip with the filter DLL, the stand-in kernel DLL with its
# headers, .def and import libraries (MinGW and MSVC), the reference host,
# the example host, the forwarding kernel and the kernel checker with their
# sources, the samples, the integration guide, the
# changelog and a README. Built by its own target:
# cmake --build --preset mingw --target dist.
find_program(PNM_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(PNM_DIST_NAME pnmfilter-${PROJECT_VERSION}-win32)
set(PNM_DIST_DIR ${CMAKE_BINARY_DIR}/dist/${PNM_DIST_NAME})
set(PNM_DIST_INPUTS
  abi/filter_abi.h kernel/kernel.h toolkit/hostkernel/toolkitKernel.h toolkit/hostkernel/toolkitBitmap.h
  toolkit/hostkernel/hostkernel.def examples/example_host.c examples/msvc_entry.c examples/forwarding_kernel.c
  examples/forwarding_kernel.h examples/forwarding_kernel.def
  toolkit/kernelcheck/kernelcheck.h toolkit/kernelcheck/main.c toolkit/kernelcheck/child.c
  toolkit/kernelcheck/exports.c toolkit/kernelcheck/kernelRules.c toolkit/kernelcheck/threadRules.c
  toolkit/kernelcheck/filterRules.c docs/INTEGRATION.md docs/PACKAGE.md CHANGELOG.md cmake/makePackage.cmake cmake/kitBinary.rc.in)
list(TRANSFORM PNM_DIST_INPUTS PREPEND ${PROJECT_SOURCE_DIR}/)
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DPACKAGE_DIR=${PNM_DIST_DIR}
          -DBINARIES=$<TARGET_FILE:pnmfilter>,$<TARGET_FILE:hostkernel>,$<TARGET_FILE:pnmhost>
          -DSTRIP=${CMAKE_STRIP} -DDLLTOOL=${CMAKE_DLLTOOL} -DLLVM_DLLTOOL=${PNM_LLVM_DLLTOOL}
          -DC_COMPILER=${CMAKE_C_COMPILER} -DRC_COMPILER=${CMAKE_RC_COMPILER} -DVERSION=${PROJECT_VERSION}
          -P ${PROJECT_SOURCE_DIR}/cmake/makePackage.cmake
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/dist
          ${CMAKE_COMMAND} -E tar cf ${PNM_DIST_NAME}.zip --format=zip ${PNM_DIST_NAME}
  DEPENDS pnmfilter hostkernel pnmhost ${PNM_DIST_INPUTS}
  COMMENT "Release package ${PNM_DIST_NAME}.zip"
  VERBATIM)
