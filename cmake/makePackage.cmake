# Assembles the release package folder (cmake -P, run by the dist target):
# the binaries without their symbols (the build keeps them), the headers a
# host includes, side by side with their includes cut to file names, the
# kernel's .def (GNU and MSVC dialects) and import libraries, docs and
# samples, and the example host, the forwarding kernel and the kernel checker
# with their sources, built from the folder itself as a host developer
# builds them.
foreach(variable SOURCE_DIR PACKAGE_DIR BINARIES STRIP DLLTOOL LLVM_DLLTOOL C_COMPILER RC_COMPILER VERSION)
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

# The MSVC dialect of a GNU ld .def into the package: the same exports,
# stdcall names undecorated, and `note` of its comment read as `msvcNote`.
function(writeMsvcDef source destination note msvcNote)
  file(READ ${SOURCE_DIR}/${source} text)
  string(REGEX REPLACE "@[0-9]+ @" " @" text "${text}")
  string(REPLACE "${note}" "${msvcNote}" text "${text}")
  file(WRITE ${PACKAGE_DIR}/${destination} "${text}")
endfunction()

file(REMOVE_RECURSE ${PACKAGE_DIR})
file(MAKE_DIRECTORY ${PACKAGE_DIR}/include ${PACKAGE_DIR}/lib ${PACKAGE_DIR}/examples ${PACKAGE_DIR}/samples
     ${PACKAGE_DIR}/kernelcheck)

string(REPLACE "," ";" BINARIES "${BINARIES}")
foreach(binary IN LISTS BINARIES)
  get_filename_component(name ${binary} NAME)
  run(${STRIP} --strip-all -o ${PACKAGE_DIR}/${name} ${binary})
endforeach()

foreach(header abi/filter_abi.h kernel/kernel.h toolkit/hostkernel/toolkitKernel.h
               toolkit/hostkernel/toolkitBitmap.h examples/forwarding_kernel.h)
  file(READ ${SOURCE_DIR}/${header} text)
  string(REGEX REPLACE "#include \"[A-Za-z/]+/([A-Za-z_]+\\.h)\"" "#include \"\\1\"" text "${text}")
  get_filename_component(name ${header} NAME)
  file(WRITE ${PACKAGE_DIR}/include/${name} "${text}")
endforeach()

file(COPY ${SOURCE_DIR}/toolkit/hostkernel/hostkernel.def DESTINATION ${PACKAGE_DIR}/lib)
writeMsvcDef(toolkit/hostkernel/hostkernel.def lib/hostkernel_msvc.def "host's named extras."
             "host's named extras. The MSVC linker's dialect: undecorated names.")
run(${DLLTOOL} -d lib/hostkernel.def -D hostkernel.dll -l lib/libhostkernel.dll.a)
run(${LLVM_DLLTOOL} -m i386 -d lib/hostkernel.def -D hostkernel.dll -l lib/hostkernel.lib)

file(COPY ${SOURCE_DIR}/CHANGELOG.md DESTINATION ${PACKAGE_DIR})
file(COPY ${SOURCE_DIR}/docs/INTEGRATION.md DESTINATION ${PACKAGE_DIR})
configure_file(${SOURCE_DIR}/docs/PACKAGE.md ${PACKAGE_DIR}/README.md COPYONLY)
file(GLOB samples ${SOURCE_DIR}/toolkit/samples/*.p?m)
file(COPY ${samples} DESTINATION ${PACKAGE_DIR}/samples)

foreach(example example_host.c msvc_entry.c forwarding_kernel.c forwarding_kernel.def)
  file(COPY ${SOURCE_DIR}/examples/${example} DESTINATION ${PACKAGE_DIR}/examples)
endforeach()
writeMsvcDef(examples/forwarding_kernel.def examples/forwarding_kernel_msvc.def
             "for GNU ld (MinGW): stdcall names decorated with\n; their argument bytes,"
             "for the MSVC linker (link.exe, lld-link):\n; stdcall names undecorated,")
file(GLOB checker ${SOURCE_DIR}/toolkit/kernelcheck/*.[ch])
file(COPY ${checker} DESTINATION ${PACKAGE_DIR}/kernelcheck)
# The version resource of a binary built here, as an object beside the
# package folder; its path in the variable `out`.
string(REPLACE "." "," VERSION_COMMAS "${VERSION}")
get_filename_component(resources ${PACKAGE_DIR}/../resources ABSOLUTE)
file(MAKE_DIRECTORY ${resources})
function(versionResource out FILE_NAME FILE_TYPE DESCRIPTION)
  get_filename_component(INTERNAL_NAME ${FILE_NAME} NAME_WE)
  configure_file(${SOURCE_DIR}/cmake/kitBinary.rc.in ${resources}/${INTERNAL_NAME}.rc @ONLY)
  run(${RC_COMPILER} -O coff -i ${resources}/${INTERNAL_NAME}.rc -o ${resources}/${INTERNAL_NAME}.res.o)
  set(${out} ${resources}/${INTERNAL_NAME}.res.o PARENT_SCOPE)
endfunction()
versionResource(hostRc example_host.exe VFT_APP "Example host of the PNM format filter")
versionResource(forwardRc forwardkernel.dll VFT_DLL "Forwarding kernel: a hostkernel.dll that passes each call to the host's table")
versionResource(checkRc kernelcheck.exe VFT_APP "Kernel checker: the rules a toolkit kernel keeps for the PNM format filter")

set(strict -std=c99 -Wall -Wextra -pedantic -Werror -O2 -s -Iinclude)
run(${C_COMPILER} ${strict} -municode examples/example_host.c lib/libhostkernel.dll.a ${hostRc} -o example_host.exe)
# No C runtime: the forwarding kernel imports nothing.
run(${C_COMPILER} ${strict} -shared -nostdlib -Wl,-e,_forwardingKernelEntry@12 -Wl,--disable-stdcall-fixup
    examples/forwarding_kernel.c examples/forwarding_kernel.def ${forwardRc} -o forwardkernel.dll)
run(${C_COMPILER} ${strict} -municode kernelcheck/main.c kernelcheck/child.c kernelcheck/exports.c
    kernelcheck/kernelRules.c kernelcheck/threadRules.c kernelcheck/filterRules.c ${checkRc} -o kernelcheck.exe)
