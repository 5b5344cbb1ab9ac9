// What both interop tests need of the machine: whether a PNM tool is on the
// PATH, and a file's bytes.
#ifndef TESTS_INTEROP_TOOLS_H
#define TESTS_INTEROP_TOOLS_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/testkernel/testKernel.h"

namespace interop {

inline bool haveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline tk::Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return tk::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace interop

#endif // TESTS_INTEROP_TOOLS_H
