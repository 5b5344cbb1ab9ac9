// The host's images: a ToolkitBitmap with its pixels, loaded through the
// filter, converted in the host to what a save format needs, and saved
// through the filter with the host's callbacks.
#ifndef PNMHOST_IMAGE_H
#define PNMHOST_IMAGE_H

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/hostkernel/toolkitBitmap.h"
#include "toolkit/host/platform.h"

// The largest bitmap the host allocates; a file that says more is refused
// before any memory is taken.
constexpr uint64_t kMaxImageBytes = 512ull << 20;

struct HostImage {
    ToolkitBitmap bitmap;                 // descriptor, palette, rows
    std::unique_ptr<uint8_t[]> storage;   // what bitmap.pixels points to
    FileInfoRecord info;                  // what fltInfo reported (load)
    int32_t maxval = 0;                   // the file's maxval (graymaps, pixmaps)
    uint32_t rowsDelivered = 0;           // rows deliverRows stored

    HostImage();
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;

    int32_t width() const { return bitmap.descriptor.width; }
    int32_t height() const { return bitmap.descriptor.height; }
    int32_t bitsPerPixel() const { return bitmap.bitsPerPixel; }
    uint8_t* row(int32_t y) const { return bitmap.pixels + static_cast<size_t>(y) * bitmap.rowStride; }
    // 16-bit samples of P2/P3 rows come least significant byte first, those
    // of P5/P6 rows most significant byte first, as in the file.
    bool lowByteFirst() const { return info.formatCode == FMT_PGM_ASCII || info.formatCode == FMT_PPM_ASCII; }
    bool isGray() const { return info.formatCode == FMT_PGM_ASCII || info.formatCode == FMT_PGM_RAW; }
};

// The outcome of one step on one file: ok, or a line saying why not.
struct Outcome {
    bool ok = true;
    int32_t result = RESULT_OK; // the filter's code when the filter failed
    std::string message;        // "RESULT_BAD_FORMAT (-9): ...", or the host's own cause
};

// fltInfo on the file, opened through the kernel as a host opens it, and the
// file's maxval read from its header. `info` is the host's record.
Outcome describeFile(const FilterEntries& filter, const std::string& path, FileInfoRecord* info, int32_t* maxval);

// Sizes `image` from the description (refusing absurd sizes) and loads every
// row through fltLoad. On failure image->rowsDelivered tells how far it got.
Outcome loadImage(const FilterEntries& filter, const std::string& path, HostImage* image);

// A new image of `bitsPerPixel` 1, 8 or 24 holding `source`: 16-bit samples
// scaled to 8 bits with the maxval, gray to colour, colour to gray by luma,
// anything to 1 bit by a mid-gray threshold (1 is white). An 8-bit result
// gets a gray ramp palette up to its maxval, from which the filter takes the
// saved maxval.
Outcome convertImage(const HostImage& source, int32_t bitsPerPixel, HostImage* target);

// Saves through fltSave in `formatCode` straight to `path`; rows go as they
// are unless `invert`, which makes the filter complement them.
Outcome saveImage(const FilterEntries& filter, HostImage& image, const std::string& path, int32_t formatCode,
                  bool invert);

// An image of the size and bits per pixel with zeroed rows, or a refusal.
Outcome allocateImage(HostImage* image, int32_t width, int32_t height, int32_t bitsPerPixel);

// The largest colour component of an 8-bit image's palette: its maxval.
int32_t paletteMaxval(const HostImage& image);

#endif // PNMHOST_IMAGE_H
