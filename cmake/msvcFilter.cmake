# The filter DLL once more, built by Clang in MSVC mode and linked by
# lld-link, as a host developer with the MSVC toolchain would build it: no
# C runtime (compiled freestanding, no /GS cookie, the DLL's own memory
# routines), the kernel's import library in MSVC format, the exports from
# the MSVC dialect of the .def. The result goes to msvc/ beside a copy of the
# host and the kernel, so that the end-to-end tests run against it. Without
# one of its tools the configure stops (PNM_MSVC_MODE=OFF leaves it out on
# purpose).
include(${CMAKE_CURRENT_LIST_DIR}/requireProgram.cmake)
option(PNM_MSVC_MODE "Also build the filter with Clang in MSVC mode and lld-link, and test it" ON)
if(NOT PNM_MSVC_MODE)
  return()
endif()
set(purpose "the MSVC-mode filter (PNM_MSVC_MODE)")
pnm_require_program(PNM_CLANGXX clang "${purpose}" clang++ clang++-14)
pnm_require_program(PNM_LLD_LINK lld "${purpose}" lld-link lld-link-14)
pnm_require_program(PNM_LLVM_RC llvm "${purpose}" llvm-rc llvm-rc-14)
# llvm-dlltool: PNM_LLVM_DLLTOOL, which cmake/dist.cmake requires.

set(PNM_MSVC_DIR ${CMAKE_BINARY_DIR}/msvc)
set(PNM_MSVC_FLAGS --target=i686-pc-windows-msvc -std=c++17 -O2 -DNDEBUG -DPNM_DLL -DFLT_CHAR16_AS_CHAR16_T -msse2 -ffreestanding
  -fno-exceptions -fno-rtti -fno-stack-protector ${PNM_GNU_WARNINGS} -I${PROJECT_SOURCE_DIR})
set(PNM_MSVC_OBJECTS "")
set(PNM_MSVC_CONSTRUCTOR ${PNM_MSVC_DIR}/obj/globalConstructor.obj)
foreach(source ${PNM_FILTER_SOURCES} ${PNM_DLL_ONLY_SOURCES} tests/e2e/globalConstructor.cpp)
  get_filename_component(name ${source} NAME_WE)
  set(object ${PNM_MSVC_DIR}/obj/${name}.obj)
  add_custom_command(OUTPUT ${object}
    COMMAND ${PNM_CLANGXX} ${PNM_MSVC_FLAGS} -MD -MF ${object}.d -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    DEPFILE ${object}.d
    COMMENT "MSVC mode: ${source}"
    VERBATIM)
  if(NOT object STREQUAL PNM_MSVC_CONSTRUCTOR)
    list(APPEND PNM_MSVC_OBJECTS ${object})
  endif()
endforeach()

# The decorated .def: the stdcall symbols (_hostRead@12) then import by
# ordinal.
set(PNM_MSVC_IMPLIB ${PNM_MSVC_DIR}/hostkernel.lib)
add_custom_command(OUTPUT ${PNM_MSVC_IMPLIB}
  COMMAND ${PNM_LLVM_DLLTOOL} -m i386 -d ${PROJECT_SOURCE_DIR}/kernel/kernel.def -l ${PNM_MSVC_IMPLIB} -k
  DEPENDS ${PROJECT_SOURCE_DIR}/kernel/kernel.def
  VERBATIM)

# The version resource, from the same script as the MinGW DLL's (its
# <winver.h> from MinGW-w64's headers). llvm-rc reads any argument that
# starts with '/' as an option, so a script under a folder such as /check/...
# would be taken for "/C heck/...": the input is named relative to the build
# folder.
set(PNM_MSVC_RES ${PNM_MSVC_DIR}/pnmfilter.res)
add_custom_command(OUTPUT ${PNM_MSVC_RES}
  COMMAND ${PNM_LLVM_RC} /I ${CMAKE_FIND_ROOT_PATH}/include /FO ${PNM_MSVC_RES} pnmfilter.rc
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS ${CMAKE_BINARY_DIR}/pnmfilter.rc
  VERBATIM)

# /safeseh (lld-link's default for x86) with no handler in any object and
# no load configuration marks the DLL as having none (NO_SEH); /Brepro sets
# its time stamp from its contents, so that two builds are the same bytes.
set(PNM_MSVC_LINK ${PNM_LLD_LINK} /nologo /dll /safeseh /Brepro /entry:DllMain /nodefaultlib /opt:ref
  /def:${PROJECT_SOURCE_DIR}/Common/filter_msvc.def ${PNM_MSVC_OBJECTS} ${PNM_MSVC_IMPLIB})
set(PNM_MSVC_DLL ${PNM_MSVC_DIR}/pnmfilter.dll)
# And a copy with a global constructor, which the ABI check must reject.
set(PNM_MSVC_CONSTRUCTOR_DLL ${PNM_MSVC_DIR}/constructor/pnmfilter.dll)
add_custom_command(OUTPUT ${PNM_MSVC_DLL} ${PNM_MSVC_CONSTRUCTOR_DLL}
  COMMAND ${PNM_MSVC_LINK} ${PNM_MSVC_RES} /out:${PNM_MSVC_DLL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PNM_MSVC_DIR}/constructor
  COMMAND ${PNM_MSVC_LINK} ${PNM_MSVC_CONSTRUCTOR} /out:${PNM_MSVC_CONSTRUCTOR_DLL}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:pnmhost> $<TARGET_FILE:hostkernel> ${PNM_MSVC_DIR}
  DEPENDS ${PNM_MSVC_OBJECTS} ${PNM_MSVC_CONSTRUCTOR} ${PNM_MSVC_IMPLIB} ${PNM_MSVC_RES} ${PROJECT_SOURCE_DIR}/Common/filter_msvc.def
          pnmhost hostkernel $<TARGET_FILE:pnmhost> $<TARGET_FILE:hostkernel>
  COMMENT "MSVC mode: pnmfilter.dll"
  VERBATIM)
add_custom_target(pnmfilter_msvc ALL DEPENDS ${PNM_MSVC_DLL})
