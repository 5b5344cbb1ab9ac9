// The raster rows of a PNM file decoded one byte at a time, straight from
// the rules (pixmap samples put on the full range with a plain division), as
// the reference that the fuzz target and the unit tests hold readRows to.
#ifndef TESTS_SUPPORT_REFERENCE_ROWS_H
#define TESTS_SUPPORT_REFERENCE_ROWS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pnm/ImageHeader.h"
#include "pnm/pnmBytes.h"
#include "tests/testkernel/testKernel.h"

namespace refrows {

using tk::Bytes;

// The rows, one byte at a time, straight from the rules; with each row the
// bytes the decoder defines (P1: only the row's bits, in mask).
struct RefRow {
    Bytes data, mask;
};

inline bool refRow(const Bytes& f, size_t* pos, const ImageHeader& h, RefRow* row) {
    const size_t stride = static_cast<size_t>(h.rowStride);
    const size_t rowBytes = static_cast<size_t>(h.bytesPerRow);
    const size_t width = static_cast<size_t>(h.width);
    row->data.assign(stride, 0);
    row->mask.assign(stride, 0);
    switch (h.pnmType) {
    case 1: {
        size_t done = 0;
        while (done < width) {
            if (*pos >= f.size()) return false;
            const uint8_t b = f[(*pos)++];
            if (b != '0' && b != '1') continue;
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (done % 8));
            row->mask[done / 8] |= bit;
            if (b == '0') row->data[done / 8] |= bit;
            ++done;
        }
        return true;
    }
    case 4:
    case 5:
    case 6:
        if (f.size() - *pos < rowBytes) return false;
        for (size_t i = 0; i < rowBytes; ++i) {
            const uint8_t b = f[*pos + i];
            row->data[i] = h.pnmType == 4 ? static_cast<uint8_t>(~b) : b;
            row->mask[i] = 0xFF;
        }
        *pos += rowBytes;
        break;
    default: {
        std::fill(row->mask.begin(), row->mask.end(), 0xFF);
        const size_t bytesPerSample = h.bitsPerPixel == 16 || h.bitsPerPixel == 48 ? 2 : 1;
        const size_t samples = width * (h.pnmType == 3 ? 3 : 1);
        size_t stored = 0;
        unsigned value = 0;
        bool inNumber = false;
        while (stored < samples) {
            if (*pos >= f.size()) return false;
            const uint8_t b = f[(*pos)++];
            if (isDigit(b)) {
                value = (value * 10 + (b - '0')) % 65536;
                inNumber = true;
            } else if (isPnmSpace(b)) {
                if (inNumber) {
                    row->data[stored * bytesPerSample] = static_cast<uint8_t>(value);
                    if (bytesPerSample == 2) row->data[stored * bytesPerSample + 1] = static_cast<uint8_t>(value >> 8);
                    ++stored;
                }
                value = 0;
                inNumber = false;
            } else {
                return false;
            }
        }
        break;
    }
    }
    if (h.bitsPerPixel == 8 || h.bitsPerPixel == 24)
        for (size_t i = 0; i < rowBytes; ++i)
            if (static_cast<int32_t>(row->data[i]) > h.maxValue) row->data[i] = static_cast<uint8_t>(h.maxValue);
    // A pixmap's samples on the full range, (top v + M/2) / M.
    const uint64_t m = static_cast<uint64_t>(h.maxValue);
    if (h.bitsPerPixel == 24 && m > 0)
        for (size_t i = 0; i < rowBytes; ++i) row->data[i] = static_cast<uint8_t>((255 * row->data[i] + m / 2) / m);
    if (h.bitsPerPixel == 48)
        for (size_t i = 0; i < rowBytes; i += 2) {
            uint8_t* low = &row->data[h.pnmType == 3 ? i : i + 1];
            uint8_t* high = &row->data[h.pnmType == 3 ? i + 1 : i];
            const uint64_t v = std::min<uint64_t>(static_cast<uint64_t>(*high << 8 | *low), m);
            const uint64_t scaled = (65535 * v + m / 2) / m;
            *low = static_cast<uint8_t>(scaled);
            *high = static_cast<uint8_t>(scaled >> 8);
        }
    return true;
}

} // namespace refrows

#endif // TESTS_SUPPORT_REFERENCE_ROWS_H
