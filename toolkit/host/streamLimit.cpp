/*
 * Bounds how much of a read-once input is copied, and writes nothing until the header has been
 * judged. copyReadOnceInput gathers the first bytes in its buffer and passes them to
 * streamCopyLimit after each read, until they settle the image's size, fill the probe or end.
 * streamCopyLimit lays out the image by two header readings and takes the largest and smallest end
 * among those that succeed. Sizes saturate at UINT64_MAX, which also stands for no limit.
 */
#include "toolkit/host/streamLimit.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "pnm/pnmBytes.h"
#include "toolkit/host/diagnosis.h"
#include "toolkit/host/filterHeader.h"
#include "toolkit/host/rasterExtent.h"

namespace {

uint64_t saturatedAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// The test for an a of 0 keeps the division defined.
uint64_t saturatedMul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

uint64_t digitsOf(uint32_t n) {
    uint64_t digits = 1;
    for (; n >= 10; n /= 10) ++digits;
    return digits;
}

// Whether the first bytes already show that no PNM magic number begins
// them: two bytes tell, the first alone may.
bool foreignStart(const uint8_t* bytes, size_t size) {
    // Neither an empty input nor a lone 'P' counts as foreign.
    return size > 0 && (bytes[0] != 'P' || (size > 1 && !isMagicDigit(bytes[1])));
}

} // namespace

bool parseCopyLimit(const char* text, uint64_t* limit) {
    // *limit stays as the caller set it, which is how copyLimitOf keeps its default.
    if (!text) return true;
    uint64_t n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tested before the multiplication: n * 10 + digit fits exactly when n is at most this
        // quotient.
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
    }
    // No digit at all, as in "" or "K".
    if (p == text) return false;
    const int shift = *p == 'K' || *p == 'k' ? 10 : *p == 'M' || *p == 'm' ? 20 : *p == 'G' || *p == 'g' ? 30 : 0;
    if (shift) ++p;
    // One suffix letter must end the text, so "5MB" fails; "2K" gives 2 << 10 = 2048. The second
    // test refuses a number whose top bits the shift would lose.
    if (*p != '\0' || n > UINT64_MAX >> shift) return false;
    *limit = n << shift;
    return true;
}

bool copyLimitOf(uint64_t* limit, std::string* problem) {
    *limit = kDefaultCopyLimit;
    const char* text = std::getenv(kCopyLimitVariable);
    if (parseCopyLimit(text, limit)) return true;
    *problem = std::string(kCopyLimitVariable) + " is not a size in bytes (K, M or G may follow): '" + text + "'";
    return false;
}

uint64_t largestImageEnd(const PnmLayout& layout) {
    if (isRawType(layout.type)) return saturatedAdd(layout.rasterOffset, rawRasterBytes(layout));
    const uint64_t samples = saturatedMul(static_cast<uint64_t>(layout.width) * layout.height,
                                          layout.type == 3 ? 3u : 1u);
    // A P3 image of 10 x 10 with maxval 255 has 300 samples of 3 + 1 bytes; with a slack of 4 that
    // is 4800 bytes after the header.
    const uint64_t perSample = layout.type == 1 ? 2 : digitsOf(layout.maxval) + 1;
    return saturatedAdd(layout.rasterOffset, saturatedMul(samples, perSample * kAsciiSampleSlack));
}

uint64_t smallestImageEnd(const PnmLayout& layout) {
    if (isRawType(layout.type)) return saturatedAdd(layout.rasterOffset, rawRasterBytes(layout));
    const uint64_t samples = saturatedMul(static_cast<uint64_t>(layout.width) * layout.height,
                                          layout.type == 3 ? 3u : 1u);
    // Three P2 samples need 3 * 2 - 1 = 5 bytes, three P1 pixels 3. Without the test for 0 samples
    // the subtraction would wrap.
    return saturatedAdd(layout.rasterOffset, layout.type == 1 || samples == 0 ? samples : saturatedMul(samples, 2) - 1);
}

bool streamCopyLimit(const uint8_t* bytes, size_t size, bool ended, uint64_t* limit, std::string* problem,
                     bool* decided, uint64_t* least) {
    *limit = UINT64_MAX;
    if (least) *least = 0;
    if (decided) *decided = true;
    if (size == 0) return true; // empty: the filter says so
    if (foreignStart(bytes, size)) {
        *problem = "is not a PNM file: it begins with " + leadingBytesText(bytes, size) + "; not read further";
        return false;
    }
    // The image by the filter's reading of the header and by other
    // readers', whichever takes more (or fewer, for *least): the host sets
    // one beside the other.
    const StandardHeader standard = readStandardHeader(bytes, size, ended);
    const FilterHeader filter = readFilterHeader(bytes, size, ended);
    const bool undecided = standard.status == StandardHeader::UNDECIDED || filter.undecided;
    // A single byte never decides, since the second one may still be foreign.
    if (decided) *decided = size > 1 && !undecided;
    if (undecided) return true;
    uint64_t largest = 0, smallest = UINT64_MAX;
    for (int reading = 0; reading < 2; ++reading) {
        // Round 0 is the standard reading, round 1 the filter's; one that failed has no layout to
        // count.
        if (reading == 0 ? standard.status != StandardHeader::READ : filter.result != RESULT_OK) continue;
        const PnmLayout layout = reading == 0 ? layoutOf(standard, 0) : layoutOf(filter);
        if (largestImageEnd(layout) > largest) largest = largestImageEnd(layout);
        if (smallestImageEnd(layout) < smallest) smallest = smallestImageEnd(layout);
    }
    if (largest == 0) return true; // neither reads it: the copy limit alone
    *limit = saturatedAdd(largest, kStreamLookAhead);
    if (least) *least = smallest;
    return true;
}

CopyEnd copyReadOnceInput(const ReadSome& read, const WriteAll& write, std::string* refusal, uint64_t copyLimit,
                          uint64_t largestCopy) {
    static constexpr size_t kBlock = 1u << 20;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBlock]);
    if (!buffer) return CopyEnd::NO_MEMORY;
    uint64_t copied = 0, limit = UINT64_MAX;
    bool decided = false, ended = false;
    size_t have = 0;
    while (!ended && copied < limit) {
        // The first bytes until they tell, before anything is written; then
        // up to the limit.
        const uint64_t left = limit - copied;
        // Before the decision each read appends to the probe, and have stays below
        // kStreamProbeBytes, so want is never 0. Afterwards have is 0 and each block starts the
        // buffer anew.
        const size_t want = decided ? static_cast<size_t>(left < kBlock ? left : kBlock) : kStreamProbeBytes - have;
        const int64_t got = read(buffer.get() + have, want);
        if (got < 0) return CopyEnd::READ_FAILED;
        ended = got == 0;
        have += static_cast<size_t>(got);
        if (!decided) {
            bool tells = false;
            uint64_t least = 0;
            if (!streamCopyLimit(buffer.get(), have, ended, &limit, refusal, &tells, &least)) return CopyEnd::REFUSED;
            if (!tells && !ended && have < kStreamProbeBytes) continue;
            decided = true;
            if (least > largestCopy) {
                *refusal = "declares an image of at least " + withCommas(least) +
                           " bytes, more than the temporary folder can hold (" + withCommas(largestCopy) +
                           " bytes); not copied";
                return CopyEnd::REFUSED;
            }
            // One more byte than the copy limit shows that the input passes it.
            if (limit > copyLimit) limit = copyLimit == UINT64_MAX ? UINT64_MAX : copyLimit + 1;
            // Only a low copy limit trims the probe, as a header's limit exceeds 64 KiB. With a
            // copyLimit of 1000, limit is 1001, have becomes 1001 and the check below refuses.
            if (have > limit) have = static_cast<size_t>(limit);
        }
        // Unlike the refusals above, this one may come after earlier blocks were written.
        if (copied + have > copyLimit) {
            *refusal = "is longer than the copy limit of " + withCommas(copyLimit) + " bytes for an input read once (" +
                       kCopyLimitVariable + " raises it); not read further";
            return CopyEnd::REFUSED;
        }
        // The round that meets the end after the decision passes a count of 0, so write must
        // accept that.
        if (!write(buffer.get(), have)) return CopyEnd::WRITE_FAILED;
        copied += have;
        have = 0;
    }
    // COPIED needs a read that returned 0; reaching the limit first gives CUT.
    return ended ? CopyEnd::COPIED : CopyEnd::CUT;
}
