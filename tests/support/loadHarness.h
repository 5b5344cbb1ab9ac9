// A host for fltLoad over the in-memory test kernel: its records filled with
// a sentinel byte, a deliverRows callback that copies every strip and notes
// where in the kernel's call log it came, and a knob to make the callback
// fail. Used by the unit, interop and fuzz tests (no GoogleTest in here).
#ifndef PNM_LOAD_HARNESS_H
#define PNM_LOAD_HARNESS_H

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "abi/filter_abi.h"
#include "tests/testkernel/testKernel.h"

namespace loadh {

constexpr uint8_t kSentinel = 0xA5;
constexpr uint32_t kValueA = 0xA11CE5u;
constexpr uint32_t kValueB = 0xB0B0B0B0u;

struct Delivery {
    uint32_t valueA, valueB;
    const BitmapDescriptor* bitmap;
    const uint8_t* strip;
    int32_t flags, firstRow, rowCount;
    int32_t rowOrder, colorOrder; // the bitmap's, when the strip arrived
    size_t logSize;               // kernel calls made before this strip
    int64_t stripBlockSize;       // of the kernel block the strip lies in; -1: none
    std::vector<uint8_t> row;     // the strip's first rowBytes bytes (at most
                                  // up to the end of its block)
};

// The byte ranges of the bitmap that the load driver may write.
inline bool bitmapByteMayChange(size_t offset) {
    const std::pair<size_t, size_t> named[] = {
        {offsetof(BitmapDescriptor, rowOrder), 4},     {offsetof(BitmapDescriptor, colorOrder), 4},
        {offsetof(BitmapDescriptor, grayLowBit), 4},   {offsetof(BitmapDescriptor, grayHighBit), 4},
        {offsetof(BitmapDescriptor, grayMinValue), 4}, {offsetof(BitmapDescriptor, grayMaxValue), 4},
    };
    for (const auto& [from, size] : named)
        if (offset >= from && offset < from + size) return true;
    return false;
}

class LoadHost {
public:
    // rowBytes: the bitmap row size that the host derived from fltInfo,
    // which is what it copies out of every strip.
    LoadHost(std::u16string name, uint32_t rowBytes, int32_t page = 1) : name_(std::move(name)), rowBytes_(rowBytes) {
        std::memset(&request, kSentinel, sizeof request);
        std::memset(&bitmap, kSentinel, sizeof bitmap);
        std::memset(&options, kSentinel, sizeof options);
        request.fileName = name_.c_str();
        request.bitmap = &bitmap;
        request.deliverRows = &deliver;
        request.callbackValueA = kValueA;
        request.callbackValueB = kValueB;
        request.options = &options;
        options.pageNumber = page;
        std::memcpy(&requestBefore_, &request, sizeof request);
        std::memcpy(&optionsBefore_, &options, sizeof options);
    }

    int32_t run() {
        host_() = this;
        const int32_t result = fltLoad(&request);
        host_() = nullptr;
        return result;
    }

    // The records after the call: the request and the options exactly as
    // they were, the bitmap changed only in the named fields.
    bool requestUntouched() const { return std::memcmp(&request, &requestBefore_, sizeof request) == 0; }
    bool optionsUntouched() const { return std::memcmp(&options, &optionsBefore_, sizeof options) == 0; }
    // Offsets of bitmap bytes the driver wrote although it may not.
    std::vector<size_t> strayBitmapBytes() const {
        std::vector<size_t> stray;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&bitmap);
        for (size_t i = 0; i < sizeof bitmap; ++i)
            if (b[i] != kSentinel && !bitmapByteMayChange(i)) stray.push_back(i);
        return stray;
    }
    bool bitmapUntouched() const {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&bitmap);
        for (size_t i = 0; i < sizeof bitmap; ++i)
            if (b[i] != kSentinel) return false;
        return true;
    }
    bool grayWindowUntouched() const {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&bitmap);
        for (size_t i = offsetof(BitmapDescriptor, grayLowBit); i < sizeof bitmap; ++i)
            if (bitmapByteMayChange(i) && b[i] != kSentinel) return false;
        return true;
    }

    LoadRequest request;
    BitmapDescriptor bitmap;
    LoadOptions options;
    std::vector<Delivery> deliveries;
    int failOnStrip = -1;     // 0-based strip whose callback fails
    int32_t failWith = -100;  // and the value it returns

private:
    static LoadHost*& host_() {
        static LoadHost* host = nullptr;
        return host;
    }
    static int32_t FLT_CALL deliver(uint32_t valueA, BitmapDescriptor* bitmap, uint8_t* strip, int32_t flags,
                                    int32_t firstRow, int32_t rowCount, uint32_t valueB) {
        LoadHost& h = *host_();
        // A header that reads differently under a fault can make the strip
        // smaller than the row this host expects: copy what the block has.
        int64_t blockSize = -1;
        uint32_t copy = 0;
        for (const tk::Block& b : tk::current().blocks())
            if (b.freeCount == 0 && strip >= b.data && strip < b.data + (b.size ? b.size : 1)) {
                blockSize = b.size - (strip - b.data);
                copy = h.rowBytes_ < blockSize ? h.rowBytes_ : static_cast<uint32_t>(blockSize);
            }
        Delivery d{valueA,          valueB,   bitmap,   strip, flags, firstRow, rowCount, bitmap->rowOrder,
                   bitmap->colorOrder, tk::current().log().size(), blockSize, std::vector<uint8_t>(strip, strip + copy)};
        h.deliveries.push_back(std::move(d));
        return static_cast<int>(h.deliveries.size()) - 1 == h.failOnStrip ? h.failWith : RESULT_OK;
    }

    std::u16string name_;
    uint32_t rowBytes_;
    LoadRequest requestBefore_;
    LoadOptions optionsBefore_;
};

} // namespace loadh

#endif // PNM_LOAD_HARNESS_H
