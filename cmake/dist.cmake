# The release package of the Windows build: one folder and one .zip with the
# filter DLL, the stand-in kernel DLL, the reference host, the host-ABI
# header and the integration guide. Built by its own target: cmake --build --preset mingw --target dist.
set(PNM_DIST_NAME pnmfilter-${PROJECT_VERSION}-win32)
set(PNM_DIST_DIR ${CMAKE_BINARY_DIR}/dist/${PNM_DIST_NAME})
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PNM_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PNM_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:pnmfilter> $<TARGET_FILE:hostkernel> $<TARGET_FILE:pnmhost>
          ${PROJECT_SOURCE_DIR}/Common/filter_abi.h ${PNM_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/INTEGRATION.md ${PNM_DIST_DIR}/README.md
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/dist
          ${CMAKE_COMMAND} -E tar cf ${PNM_DIST_NAME}.zip --format=zip ${PNM_DIST_NAME}
  DEPENDS pnmfilter hostkernel pnmhost ${PROJECT_SOURCE_DIR}/Common/filter_abi.h ${PROJECT_SOURCE_DIR}/docs/INTEGRATION.md
  COMMENT "Release package ${PNM_DIST_NAME}.zip"
  VERBATIM)
