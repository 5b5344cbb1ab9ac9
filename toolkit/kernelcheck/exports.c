// The kernel's export table, read from the file: what the parent checks
// before any code of the kernel runs, so that a DLL that is no kernel (a
// system DLL whose ordinals happen to exist, a 64-bit build) stops the check
// at once.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernelcheck.h"

// The cap also keeps the size within the one DWORD that ReadFile takes and the 32-bit offsets used
// below.
#define MAX_DLL_BYTES (64u << 20)
// Writes the reason and yields 0 through the comma operator, so a refusal is one return statement;
// it needs `reason` and `capacity` in scope.
#define FAIL(...) (_snprintf(reason, capacity, __VA_ARGS__), 0)

// Borrows the bytes, which readKernelExports allocates and frees. Until checkExports fills in the
// section fields they are zero, and fileOffset finds nothing.
typedef struct Image {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t sections, sectionTable;
} Image;

// An offset outside the file reads as 0, so a damaged header fails a later comparison instead of
// reading past the buffer. The second size test is needed because size - 4 wraps for a file under
// 4 bytes.
static uint32_t read32(const Image* image, uint32_t offset) {
    uint32_t value = 0;
    if (offset <= image->size - 4 && image->size >= 4) memcpy(&value, image->bytes + offset, 4);
    return value;
}

static uint16_t read16(const Image* image, uint32_t offset) {
    uint16_t value = 0;
    if (offset <= image->size - 2 && image->size >= 2) memcpy(&value, image->bytes + offset, 2);
    return value;
}

// The file offset of a relative virtual address, 0 when no section holds it.
static uint32_t fileOffset(const Image* image, uint32_t rva) {
    uint32_t i;
    for (i = 0; i < image->sections; ++i) {
        const uint32_t entry = image->sectionTable + i * 40;
        const uint32_t start = read32(image, entry + 12), length = read32(image, entry + 8),
                       raw = read32(image, entry + 20);
        // Comparing the difference avoids an overflow of start + length. With start 0x1000, length
        // 0x200 and raw 0x400, address 0x1010 gives 0x410. The result may still lie past the end
        // of the file, so readers check it again.
        if (rva >= start && rva - start < length) return raw + (rva - start);
    }
    return 0;
}

// An export name without its decoration: "_hostRead@12" and "hostRead@12"
// are hostRead.
static int namedAs(const char* exported, const char* operation) {
    const size_t length = strlen(operation);
    if (*exported == '_') ++exported;
    // The character after the prefix must end the name or begin "@", so "hostReadAll" is not
    // hostRead.
    return strncmp(exported, operation, length) == 0 && (exported[length] == 0 || exported[length] == '@');
}

// Returns 1 when every ordinal is there, 0 when the file is refused, and -1 when only some are
// missing. It only ever sets *forwarding to 1, so the caller clears it first.
static int checkExports(Image* image, int* forwarding, char* reason, size_t capacity) {
    uint32_t pe, directory, base, functions, names, functionTable, nameTable, ordinalTable, i;
    int found = 0, missing = -1;
    if (image->size < 64 || read16(image, 0) != 0x5A4D) return FAIL("not a Windows executable (no MZ header)");
    pe = read32(image, 60);
    if (read32(image, pe) != 0x4550) return FAIL("not a Windows executable (no PE header)");
    if (read16(image, pe + 4) != 0x14C) return FAIL("not a 32-bit x86 DLL (machine 0x%x)", (unsigned)read16(image, pe + 4));
    if (!(read16(image, pe + 22) & 0x2000)) return FAIL("an executable, not a DLL");
    if (read16(image, pe + 24) != 0x10B) return FAIL("not a 32-bit DLL (optional header 0x%x)", (unsigned)read16(image, pe + 24));
    image->sections = read16(image, pe + 6);
    // The section table follows the optional header, whose size is read here: pe 0x80 and size
    // 0xE0 give 0x178.
    image->sectionTable = pe + 24 + read16(image, pe + 20);
    directory = read32(image, pe + 24 + 96) ? fileOffset(image, read32(image, pe + 24 + 96)) : 0;
    if (!directory) return FAIL("it exports nothing");
    base = read32(image, directory + 16);
    functions = read32(image, directory + 20);
    names = read32(image, directory + 24);
    functionTable = fileOffset(image, read32(image, directory + 28));
    nameTable = fileOffset(image, read32(image, directory + 32));
    ordinalTable = fileOffset(image, read32(image, directory + 36));
    for (i = 0; i < KERNEL_OPERATIONS; ++i) {
        // An ordinal below the base wraps to a huge index, which the range test then rejects: 74
        // with base 100 gives 4294967270.
        const uint32_t index = (uint32_t)kOrdinals[i] - base;
        uint32_t n;
        // A zero entry is a gap in the ordinal range, not an export.
        if (index >= functions || !read32(image, functionTable + 4 * index)) {
            if (missing < 0) missing = (int)i;
            continue;
        }
        ++found;
        // The ordinal table holds indexes without the base. An export with no name passes, while
        // one with several names must match in each.
        for (n = 0; n < names && nameTable && ordinalTable; ++n) {
            if (read16(image, ordinalTable + 2 * n) == index) {
                const uint32_t at = fileOffset(image, read32(image, nameTable + 4 * n));
                char name[80];
                size_t k;
                for (k = 0; k < sizeof name - 1 && at && at + k < image->size && image->bytes[at + k]; ++k)
                    name[k] = (char)image->bytes[at + k];
                name[k] = 0;
                if (!namedAs(name, kOperationNames[i]))
                    return FAIL("its ordinal %d is %s, not %s", kOrdinals[i], name, kOperationNames[i]);
            }
        }
    }
    for (i = 0; i < names && nameTable; ++i) {
        static const char kInstall[] = "forwardingKernelInstall";
        const uint32_t at = fileOffset(image, read32(image, nameTable + 4 * i));
        // The size counts the terminating zero, so a longer name does not match. The file has at
        // least 64 bytes, so the subtraction cannot wrap.
        if (at && at <= image->size - sizeof kInstall && memcmp(image->bytes + at, kInstall, sizeof kInstall) == 0)
            *forwarding = 1;
    }
    // Tested before `missing`, which is set in this case too.
    if (found == 0) return FAIL("it exports none of the ordinals 74, 135, 137, 144, 146, 183-185, 187, 188, 216");
    if (missing >= 0)
        return _snprintf(reason, capacity, "exports no ordinal %d (%s), which the filter imports", kOrdinals[missing],
                         kOperationNames[missing]),
               -1;
    return 1;
}

int readKernelExports(const wchar_t* path, int* forwarding, char* reason, size_t capacity) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    LARGE_INTEGER size;
    Image image;
    uint8_t* bytes;
    DWORD got = 0;
    int result;
    if (file == INVALID_HANDLE_VALUE) return FAIL("cannot read the file (error %lu)", (unsigned long)GetLastError());
    if (!GetFileSizeEx(file, &size) || size.QuadPart > MAX_DLL_BYTES || size.QuadPart < 64) {
        CloseHandle(file);
        return FAIL("not a DLL of a size a kernel has");
    }
    bytes = (uint8_t*)malloc((size_t)size.QuadPart);
    // A short read counts as a failure, since the parser relies on `size` bytes being filled.
    if (!bytes || !ReadFile(file, bytes, (DWORD)size.QuadPart, &got, NULL) || got != (DWORD)size.QuadPart) {
        CloseHandle(file);
        free(bytes);
        return FAIL("cannot read the file");
    }
    CloseHandle(file);
    memset(&image, 0, sizeof image);
    image.bytes = bytes;
    image.size = (uint32_t)got;
    *forwarding = 0;
    result = checkExports(&image, forwarding, reason, capacity);
    free(bytes);
    return result;
}
