// What both interop tests need of the machine and of the filter: whether a
// PNM tool is on the PATH, a work folder, a file's bytes, a tool's plain
// output parsed, and what fltInfo tells a host of a file.
#ifndef TESTS_INTEROP_TOOLS_H
#define TESTS_INTEROP_TOOLS_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "abi/filter_abi.h"
#include "pnm/wrap.h"
#include "tests/support/kernelTest.h"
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

inline std::string readText(const std::string& path) {
    const tk::Bytes bytes = readAll(path);
    return std::string(bytes.begin(), bytes.end());
}

// A fresh folder under the system's temporary one, removed with everything
// in it at the end.
class WorkDir {
public:
    WorkDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pnm_interop_XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~WorkDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Writes the file and returns its path.
    std::string write(const std::string& name, const tk::Bytes& bytes) const {
        const std::string path = *this / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::filesystem::path path_;
};

// A plain (ASCII) PNM as a tool wrote it: dimensions, maxval and every
// sample in order (bitmaps: 1 is black).
struct Plain {
    int type = 0; // the magic digit
    long width = -1, height = -1, maxval = 1;
    std::vector<long> samples;
};

// The header with comments, then the samples; P1 digits need no separator.
inline bool parsePlain(const std::string& text, Plain* out) {
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size()) {
            if (text[i] == '#') {
                while (i < text.size() && text[i] != '\n') ++i;
            } else if (std::isspace(static_cast<unsigned char>(text[i]))) {
                ++i;
            } else {
                break;
            }
        }
    };
    auto number = [&](long* v) {
        skipSpace();
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        *v = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) *v = *v * 10 + (text[i++] - '0');
        return true;
    };
    if (text.size() < 2 || text[0] != 'P' || text[1] < '1' || text[1] > '3') return false;
    out->type = text[1] - '0';
    i = 2;
    if (!number(&out->width) || !number(&out->height)) return false;
    if (out->type != 1 && !number(&out->maxval)) return false;
    const size_t perPixel = out->type == 3 ? 3 : 1;
    const size_t count = static_cast<size_t>(out->width * out->height) * perPixel;
    out->samples.clear();
    while (out->samples.size() < count) {
        long v = 0;
        if (out->type == 1) {
            skipSpace();
            if (i >= text.size() || (text[i] != '0' && text[i] != '1')) return false;
            v = text[i++] - '0';
        } else if (!number(&v)) {
            return false;
        }
        out->samples.push_back(v);
    }
    return true;
}

// What fltInfo tells a host of a file, and the bitmap row size the host
// prepares from it. Asked through a kernel of its own: call it while no
// other kernel is installed.
struct Described {
    FileInfoRecord info;
    uint32_t rowBytes;
};

inline Described describe(const tk::Bytes& file) {
    tk::Scope scope;
    FileInfoRecord info{};
    LoadOptions options{};
    InfoRequest request{};
    request.fileHandle = scope.kernel.openMemory(file);
    request.fileInfo = &info;
    request.options = &options;
    EXPECT_EQ(tk::resultName(fltInfo(&request)), "RESULT_OK");
    scope.kernel.closeHandle(request.fileHandle);
    EXPECT_EQ(scope.kernel.problems(), "");
    return {info, rowStrideOf(info.bitsPerPixel, info.width)};
}

} // namespace interop

#endif // TESTS_INTEROP_TOOLS_H
