// The contenders besides the filter, natively: the limit (the file's bytes
// with one read() a row and a sum, or the encoded bytes written in row-sized
// chunks), netpbm's row readers and writers, and stb_image for P5 and P6.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/benchImages.h"
#include "bench/benchWorkers.h"

#include <netpbm/pam.h>
#include <netpbm/pbm.h>
#include <netpbm/pgm.h>
#include <netpbm/ppm.h>
#include <stb/stb_image.h>

namespace bench {
namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Width and height from a PNM header, for the limit's chunk size.
bool sizeOf(const std::string& path, unsigned* width, unsigned* height) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int type = 0;
    uint32_t maxval = 0;
    const bool ok = readHeaderOf(f, &type, width, height, &maxval);
    std::fclose(f);
    // Zero height fails, since both callers divide by it.
    return ok && *height > 0;
}

// The header is read and the buffer allocated before the clock starts, so the time covers only
// open, read, sum and close.
Outcome limitDecode(const std::string& path) {
    Outcome o;
    unsigned width = 0, height = 0;
    struct stat st;
    if (!sizeOf(path, &width, &height) || stat(path.c_str(), &st) != 0) {
        o.error = "no size";
        return o;
    }
    // Rounded up, so that the file takes at most height reads with data: 1000 bytes in 64 rows
    // give chunks of 16, 62 full reads and one of 8.
    const size_t chunk = (static_cast<size_t>(st.st_size) + height - 1) / height;
    std::vector<uint8_t> row(chunk);
    const int64_t start = nowNs();
    // A failed open needs no branch of its own: read on -1 returns -1, the loop ends at once and
    // got == 0 is false.
    const int fd = open(path.c_str(), O_RDONLY);
    ssize_t got;
    while ((got = read(fd, row.data(), chunk)) > 0) o.value += rowSum(row.data(), static_cast<size_t>(got));
    close(fd);
    o.ns = nowNs() - start;
    o.ok = got == 0;
    return o;
}

Outcome limitEncode(const std::string& expected, const std::string& out) {
    Outcome o;
    unsigned width = 0, height = 0;
    std::FILE* f = std::fopen(expected.c_str(), "rb");
    if (!f || !sizeOf(expected, &width, &height)) {
        if (f) std::fclose(f);
        o.error = "no expected file";
        return o;
    }
    // The expected bytes are loaded before the clock starts, leaving only open, write and close to
    // be timed.
    std::vector<uint8_t> bytes;
    uint8_t block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    const size_t chunk = (bytes.size() + height - 1) / height;
    const int64_t start = nowNs();
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0;
    for (size_t at = 0; ok && at < bytes.size(); at += chunk) {
        const size_t count = bytes.size() - at < chunk ? bytes.size() - at : chunk;
        // A short write counts as a failure and ends the loop; the last chunk may be smaller, and
        // is compared with its own count.
        ok = write(fd, bytes.data() + at, count) == static_cast<ssize_t>(count);
    }
    if (fd >= 0) close(fd);
    o.ns = nowNs() - start;
    o.ok = ok;
    return o;
}

// The library wants pm_init before its other calls. Its own errors print a message and exit the
// process, which is why the netpbm calls below have no result checks.
void netpbmInit() { pm_init("pnmbench", 0); }

Outcome netpbmDecode(const std::string& path, bool digestMode) {
    netpbmInit();
    Outcome o;
    Digest digest;
    const int64_t start = nowNs();
    std::FILE* f = pm_openr(path.c_str());
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    char magic[2];
    if (std::fread(magic, 1, 2, f) != 2) return o;
    // The init functions read the magic number themselves, so the two bytes peeked at must be
    // given back.
    std::rewind(f);
    if (magic[1] == '1' || magic[1] == '4') {
        pbm_readpbminit(f, &cols, &rows, &format);
        unsigned char* row = pbm_allocrow_packed(cols);
        const size_t bytes = (static_cast<size_t>(cols) + 7) / 8;
        for (int y = 0; y < rows; ++y) {
            pbm_readpbmrow_packed(f, row, cols, format);
            // Timed runs sum the packed bytes; checks unpack each pixel, highest bit first with 1
            // as black, to match what writeImage added to its digest.
            if (!digestMode)
                o.value += rowSum(row, bytes);
            else
                for (int x = 0; x < cols; ++x) digest.add((row[x / 8] >> (7 - x % 8)) & 1u);
        }
        pbm_freerow_packed(row);
    } else if (magic[1] == '2' || magic[1] == '5') {
        pgm_readpgminit(f, &cols, &rows, &maxval, &format);
        gray* row = pgm_allocrow(cols);
        for (int y = 0; y < rows; ++y) {
            pgm_readpgmrow(f, row, cols, maxval, format);
            // The sum covers the row as netpbm holds it, sizeof(gray) bytes a sample, not the
            // file's bytes, so sums of different contenders need not agree.
            if (!digestMode)
                o.value += rowSum(reinterpret_cast<const uint8_t*>(row), cols * sizeof(gray));
            else
                for (int x = 0; x < cols; ++x) digest.add(row[x]);
        }
        pgm_freerow(row);
    } else {
        ppm_readppminit(f, &cols, &rows, &maxval, &format);
        pixel* row = ppm_allocrow(cols);
        for (int y = 0; y < rows; ++y) {
            ppm_readppmrow(f, row, cols, maxval, format);
            if (!digestMode) {
                o.value += rowSum(reinterpret_cast<const uint8_t*>(row), cols * sizeof(pixel));
            } else {
                // Red, green, blue per pixel is the file's sample order, and the digest depends on
                // order.
                for (int x = 0; x < cols; ++x) {
                    digest.add(PPM_GETR(row[x]));
                    digest.add(PPM_GETG(row[x]));
                    digest.add(PPM_GETB(row[x]));
                }
            }
        }
        ppm_freerow(row);
    }
    pm_close(f);
    o.ns = nowNs() - start;
    o.ok = true;
    if (digestMode) o.value = digest.value();
    return o;
}

// netpbm's writers from the raw source in memory; each row is turned into
// netpbm's own row type first, as a program using them would.
Outcome netpbmEncode(int type, const std::string& source, const std::string& out) {
    netpbmInit();
    Outcome o;
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) return o;
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 255;
    std::vector<uint8_t> raster;
    char magic[2];
    if (std::fread(magic, 1, 2, in) != 2) return o;
    std::rewind(in);
    const int sourceType = magic[1] - '0';
    if (sourceType == 4) {
        pbm_readpbminit(in, &cols, &rows, &format);
    } else if (sourceType == 5) {
        pgm_readpgminit(in, &cols, &rows, &maxval, &format);
    } else {
        ppm_readppminit(in, &cols, &rows, &maxval, &format);
    }
    // One byte a sample, so gray and colour sources must have a maxval of at most 255. For 10
    // columns a row is 2, 10 or 30 bytes.
    const size_t rowBytes = sourceType == 4 ? (cols + 7) / 8 : sourceType == 5 ? cols : 3 * static_cast<size_t>(cols);
    raster.resize(rowBytes * rows);
    // The init call left the file on the first raster byte, so one read takes all rows, before the
    // clock starts.
    if (std::fread(raster.data(), 1, raster.size(), in) != raster.size()) return o;
    std::fclose(in);
    // Only selects text or raw form; the family follows the source's type, so type 2 needs a P5
    // source and type 3 a P6 one.
    const int plain = type <= 3;

    const int64_t start = nowNs();
    std::FILE* f = pm_openw(out.c_str());
    if (sourceType == 4) {
        pbm_writepbminit(f, cols, rows, plain);
        for (int y = 0; y < rows; ++y) pbm_writepbmrow_packed(f, raster.data() + y * rowBytes, cols, plain);
    } else if (sourceType == 5) {
        pgm_writepgminit(f, cols, rows, maxval, plain);
        gray* row = pgm_allocrow(cols);
        for (int y = 0; y < rows; ++y) {
            const uint8_t* from = raster.data() + y * rowBytes;
            for (int x = 0; x < cols; ++x) row[x] = from[x];
            pgm_writepgmrow(f, row, cols, maxval, plain);
        }
        pgm_freerow(row);
    } else {
        ppm_writeppminit(f, cols, rows, maxval, plain);
        pixel* row = ppm_allocrow(cols);
        for (int y = 0; y < rows; ++y) {
            const uint8_t* from = raster.data() + y * rowBytes;
            for (int x = 0; x < cols; ++x) PPM_ASSIGN(row[x], from[3 * x], from[3 * x + 1], from[3 * x + 2]);
            ppm_writeppmrow(f, row, cols, maxval, plain);
        }
        ppm_freerow(row);
    }
    pm_close(f);
    o.ns = nowNs() - start;
    o.ok = true;
    return o;
}

Outcome stbDecode(const std::string& path, bool digestMode) {
    Outcome o;
    Digest digest;
    const int64_t start = nowNs();
    int w = 0, h = 0, n = 0;
    // stbi_load would reduce 16-bit samples to 8, and the digest would no longer match; this probe
    // is part of the timed work.
    const bool wide = stbi_is_16_bit(path.c_str());
    // The last argument 0 keeps the file's own channel count, returned in n: 1 for P5, 3 for P6.
    void* pixels = wide ? static_cast<void*>(stbi_load_16(path.c_str(), &w, &h, &n, 0))
                        : static_cast<void*>(stbi_load(path.c_str(), &w, &h, &n, 0));
    if (!pixels) {
        o.error = stbi_failure_reason();
        return o;
    }
    const size_t samples = static_cast<size_t>(w) * h * n;
    const size_t rowBytes = static_cast<size_t>(w) * n * (wide ? 2 : 1);
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    if (!digestMode) {
        // The whole image is already decoded at this point, unlike netpbm's row by row; only the
        // summing goes by rows.
        for (int y = 0; y < h; ++y) o.value += rowSum(bytes + y * rowBytes, rowBytes);
    } else {
        // This stb_image (2.27) hands out 16-bit PNM samples with their two
        // bytes swapped; the digest takes them back.
        const auto* wideSamples = static_cast<const uint16_t*>(pixels);
        for (size_t i = 0; i < samples; ++i) {
            const uint32_t sample = wide ? wideSamples[i] : bytes[i];
            // A stored 0x3412 goes into the digest as 0x1234.
            digest.add(wide ? (sample >> 8 | (sample & 0xFFu) << 8) : sample);
        }
        o.value = digest.value();
    }
    // Freed before the clock stops, as the netpbm rows are.
    stbi_image_free(pixels);
    o.ns = nowNs() - start;
    o.ok = true;
    return o;
}

} // namespace

Outcome peerDecode(const std::string& contender, const std::string& path, bool digest) {
    // The limit decodes nothing, so it has no pixel digest; asked for one, it falls through to the
    // error.
    if (contender == "limit" && !digest) return limitDecode(path);
    if (contender == "netpbm") return netpbmDecode(path, digest);
    if (contender == "stb") return stbDecode(path, digest);
    Outcome o;
    o.error = "no such decoder: " + contender;
    return o;
}

Outcome peerEncode(const std::string& contender, int type, const std::string& source, const std::string& out,
                   const std::string& expected) {
    // The limit looks only at expected and out; netpbm only at type, source and out.
    if (contender == "limit") return limitEncode(expected, out);
    if (contender == "netpbm") return netpbmEncode(type, source, out);
    Outcome o;
    o.error = "no such encoder: " + contender;
    return o;
}

} // namespace bench
