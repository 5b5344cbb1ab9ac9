// A read-ahead window over one open file. Reads are served from a buffer
// that is refilled with one operating-system read at a time; reads and
// seeks that stay inside the window never reach the operating system, and
// a seek outside it or any write drops it. Writes are never buffered: a
// write's result is the operating system's, at the call that made it.
//
// Every result is the one the file calls would give unbuffered: the count
// read (fewer only at the end of the file, or on an error after some
// bytes), -1 when an error came before any byte, the position after a seek,
// -1 for a seek that fails (the position then stays). The window is owned by
// one handle and is not safe for concurrent use. Nor does it see other
// writers: once filled, it keeps serving the bytes it read, whatever other
// handles or programs write or truncate meanwhile, until a read or seek
// leaves it.
//
// Os is the file underneath, with
//   int64_t readOnce(void*, uint32_t)   one read: the count, 0 at the end, -1
//   int64_t readAll(void*, uint32_t)    reads until the count, the end or an error
//   int64_t write(const void*, uint32_t)
//   int64_t seek(int64_t offset, int origin)   0 from the start, 1 from here
#ifndef TOOLKIT_READ_AHEAD_H
#define TOOLKIT_READ_AHEAD_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

template <class Os>
class ReadAhead {
public:
    // capacity 0: every call goes straight to the file.
    ReadAhead(Os os, uint32_t capacity) : os_(os), capacity_(capacity) {}
    ~ReadAhead() { std::free(buffer_); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    Os& os() { return os_; }

    int64_t read(void* destination, uint32_t count) {
        auto* out = static_cast<uint8_t*>(destination);
        if (count == 1 && at_ < fill_) { // a header is read a byte at a time
            *out = buffer_[at_++];
            return 1;
        }
        uint32_t done = take(out, count);
        while (done < count) {
            // The window is used up: the file stands where the caller does.
            drop();
            const uint32_t rest = count - done;
            if (rest >= capacity_ || !ensureBuffer()) {
                // A read as large as the window gains nothing from it.
                const int64_t got = os_.readAll(out + done, rest);
                if (got < 0) return done ? int64_t{done} : -1;
                position_ += got;
                return done + got;
            }
            const int64_t got = os_.readOnce(buffer_, capacity_);
            if (got <= 0) return done ? int64_t{done} : got < 0 ? -1 : 0;
            start_ = position_;
            fill_ = static_cast<uint32_t>(got);
            at_ = 0;
            position_ += got;
            done += take(out + done, rest);
        }
        return done;
    }

    int64_t write(const void* source, uint32_t count) {
        if (!leaveWindow()) return -1;
        const int64_t put = os_.write(source, count);
        if (put > 0) position_ += put;
        return put;
    }

    int64_t seek(int64_t offset, int origin) {
        if (fill_ == 0) return seekFile(offset, origin);
        const int64_t here = start_ + at_;
        if (origin == 1 && (offset > INT64_MAX - here)) return -1; // beyond any position
        const int64_t target = origin == 0 ? offset : here + offset;
        if (target >= start_ && target <= start_ + fill_) {
            at_ = static_cast<uint32_t>(target - start_);
            return target;
        }
        // The file stands behind the window, not where the caller does: go
        // there by its absolute position. A failed seek keeps the window,
        // as it keeps the position.
        const int64_t moved = os_.seek(target, 0);
        if (moved < 0) return -1;
        drop();
        position_ = moved;
        return moved;
    }

private:
    // Bytes of the window into out, at most count.
    uint32_t take(uint8_t* out, uint32_t count) {
        const uint32_t left = fill_ - at_;
        const uint32_t n = count < left ? count : left;
        if (n) std::memcpy(out, buffer_ + at_, n);
        at_ += n;
        return n;
    }

    void drop() { start_ = fill_ = at_ = 0; }

    bool ensureBuffer() {
        if (!buffer_ && capacity_) buffer_ = static_cast<uint8_t*>(std::malloc(capacity_));
        return buffer_ != nullptr;
    }

    int64_t seekFile(int64_t offset, int origin) {
        const int64_t moved = os_.seek(offset, origin);
        if (moved >= 0) position_ = moved;
        return moved;
    }

    // Puts the file where the caller stands and drops the window; false
    // when that seek fails.
    bool leaveWindow() {
        if (fill_ == 0) return true;
        if (at_ != fill_) {
            const int64_t moved = os_.seek(start_ + at_, 0);
            if (moved < 0) return false;
            position_ = moved;
        }
        drop();
        return true;
    }

    Os os_;
    uint32_t capacity_;
    uint8_t* buffer_ = nullptr;
    int64_t position_ = 0; // the file's own position
    int64_t start_ = 0;    // file offset of buffer_[0]; the window is [start_, start_ + fill_)
    uint32_t fill_ = 0;    // 0: no window
    uint32_t at_ = 0;      // the caller's position inside the window
};

#endif // TOOLKIT_READ_AHEAD_H
