// The host's side of fltInfo, fltLoad and fltSave. A load hands its rows,
// as they arrive, to a RowSink; a save takes its rows, as the filter asks
// for them, from a RowSource. Neither holds an image: the bitmap records
// carry the size, the row stride and the palette, and no pixels.
#ifndef PNMHOST_IMAGE_H
#define PNMHOST_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/host/aboveMaxval.h"
#include "toolkit/host/fileSystem.h"
#include "toolkit/host/filterHeader.h"
#include "toolkit/host/platform.h"
#include "toolkit/host/rasterExtent.h"
#include "toolkit/host/standardHeader.h"
#include "toolkit/hostkernel/toolkitBitmap.h"

class Progress;

// The code the host's callbacks return when the host ends a load or save
// for a cause it then reports itself; outside the filter's codes.
constexpr int32_t HOST_STOPPED = -102;

// The outcome of one step on one file: ok, or a line saying why not.
struct Outcome {
    bool ok = true;
    int32_t result = RESULT_OK; // the filter's code when the filter failed
    std::string message;        // "RESULT_BAD_FORMAT (-9): ...", or the host's own cause
};
Outcome refused(const std::string& cause);

// A file as fltInfo described it, and the bitmap record its load fills.
struct SourceImage {
    FileInfoRecord info;
    int32_t infoResult = RESULT_OK; // what fltInfo returned
    int32_t maxval = 0;     // the file's maxval (graymaps, pixmaps; 0 for a bitmap), read as the filter reads it
    // The file's first bytes, read through fltInfo's handle right after it
    // (headRead), and what they say: the header as other readers read it,
    // and as the filter reads it.
    std::vector<uint8_t> head;
    bool headRead = false;
    bool headIsWholeFile = false;
    StandardHeader standard;
    FilterHeader filterHeader;
    uint64_t rasterOffset = 0; // where fltInfo left its handle: the filter's first raster byte
    RasterExtent extent;    // the filter's raster as the host reads it, after a load that succeeded
    AboveMaxval above;      // counted after a load that succeeded
    Trailing trailing;      // what follows the image, after a load that succeeded
    bool countImages = false; // asked of describeSource: `images` then holds the file's images
    uint32_t images = 0;
    FileIdentity identity;  // before fltInfo
    bool identified = false;
    ToolkitBitmap bitmap;   // size, bits per pixel and row stride from fltInfo; palette from fltLoad
    uint32_t rowsDelivered = 0;
    bool loadRan = false;   // fltLoad was called

    SourceImage();
    SourceImage(const SourceImage&) = delete;
    SourceImage& operator=(const SourceImage&) = delete;

    int32_t width() const { return info.width; }
    int32_t height() const { return info.height; }
    int32_t bitsPerPixel() const { return info.bitsPerPixel; }
    // 16-bit samples of P2/P3 rows come least significant byte first, those
    // of P5/P6 rows most significant byte first, as in the file.
    bool lowByteFirst() const { return info.formatCode == FMT_PGM_ASCII || info.formatCode == FMT_PPM_ASCII; }
};

// Rows as fltLoad delivers them, in file order, each of the source's row
// stride. A result other than RESULT_OK ends the load with it.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Once the palette is set: before the first row, or after a load of no rows.
    virtual int32_t begin(const SourceImage& source) = 0;
    virtual int32_t rows(const uint8_t* strip, int32_t firstRow, int32_t rowCount) = 0;
};

// Rows for fltSave, in the order it asks for them (top down): `rowCount`
// rows of the target's row stride into `buffer`.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int32_t fetch(uint8_t* buffer, int32_t firstRow, int32_t rowCount) = 0;
};

// fltInfo on an opened input, through a handle of the kernel as a host
// opens it, and then the file's first bytes through the same handle (the
// maxval, other readers' reading); with the input's identity, sizing
// source->bitmap.
Outcome describeSource(const FilterEntries& filter, const InputFile& input, SourceImage* source);
// The same for the file at `path`.
Outcome describeFile(const FilterEntries& filter, const std::string& path, SourceImage* source);

// A refusal of an image without pixels (0 x N or N x 0), which netpbm
// refuses too: its load would deliver nothing, or rows of nothing.
Outcome refuseEmptyImage(const SourceImage& source);

// The row stride of `bitsPerPixel` x `width`, when the 32-bit sizes of the
// filter and the kernel hold it without wrapping; a refusal otherwise.
Outcome rowStrideFor(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t* stride);

// The image size of a record in 64 bits, which the record's 32-bit size
// wraps: the exact row stride times the height (0 for a negative size).
uint64_t exactImageSize(const FileInfoRecord& info);

// Every row through fltLoad into `sink`. Each strip is checked against the
// block the kernel handed the filter, and the file's identity after the load
// against the one before: a file that changed ends the load with "changed
// while it was being read". A load that succeeded then has source->above
// counted from the file's bytes. `progress` may be null.
Outcome loadRows(const FilterEntries& filter, const InputFile& input, SourceImage* source, RowSink* sink,
                 Progress* progress);

// Saves `target` (size, bits per pixel, row stride and palette set) through
// fltSave in `formatCode` to `name`, its rows from `source`; rows go as
// they are unless `invert`, which makes the filter complement them. A write
// that failed is reported by its cause ("the disk is full"), not by the
// filter's code. Runs on the calling thread; `progress` may be null.
Outcome saveRows(const FilterEntries& filter, const std::u16string& name, ToolkitBitmap* target, int32_t formatCode,
                 bool invert, RowSource* source, Progress* progress);

#endif // PNMHOST_IMAGE_H
