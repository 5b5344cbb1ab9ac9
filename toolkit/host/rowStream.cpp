/*
 * Loads an image and writes it at the same time, with a bounded pipe of rows between two threads.
 * The calling thread checks the source, prepares the output and loads; PipeSink transforms each
 * loaded row into a pipe slot, and the second thread runs the writer that drains them. A gate
 * holds the writer back until the pipe has been allocated. Either side ends the other by stopping
 * the pipe, and the two results are compared, and the output committed, only after the join.
 */
#include "toolkit/host/rowStream.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "toolkit/host/stripBudget.h"

namespace {

constexpr size_t kPipeBytes = 4u << 20; // rows in flight between the two threads
constexpr uint32_t kMostSlots = 64;

// Opened once: the writer starts, or never does.
class Gate {
public:
    void open(bool go) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The first call decides, so the later open(false) calls in streamFile do nothing to a
            // writer that was already let go.
            if (state_ != WAITING) return;
            state_ = go ? GO : CANCELLED;
        }
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> guard(lock_);
        // Testing the state covers both a spurious wakeup and a gate opened before the writer got
        // here.
        changed_.wait(guard, [this] { return state_ != WAITING; });
        return state_ == GO;
    }

private:
    enum { WAITING, GO, CANCELLED } state_ = WAITING;
    std::mutex lock_;
    std::condition_variable changed_;
};

// The load's side: each row transformed into the pipe.
class PipeSink : public RowSink {
public:
    explicit PipeSink(RowWriter* writer) : writer_(writer) {}

    int32_t begin(const SourceImage& source) override {
        size_t rowBytes = 0;
        const Outcome o = writer_->begin(source, &rowBytes);
        if (o.ok) {
            // A 1 MiB row gets 4 slots, a row above 4 MiB still gets one, and rows of 65536 bytes
            // or less get all 64. A row of 0 bytes must not reach the division.
            const size_t fit = rowBytes ? kPipeBytes / rowBytes : kMostSlots;
            const uint32_t slots = fit < 1 ? 1 : fit > kMostSlots ? kMostSlots : static_cast<uint32_t>(fit);
            if (!pipe.allocate(rowBytes, slots)) cause = "not enough memory for rows of " + std::to_string(rowBytes) + " bytes";
        } else {
            cause = o.message;
        }
        stride_ = source.bitmap.rowStride;
        // Opened only after allocate, so the writer never meets a pipe without storage; a failure
        // cancels it instead.
        gate.open(cause.empty());
        return cause.empty() ? RESULT_OK : HOST_STOPPED;
    }

    int32_t rows(const uint8_t* strip, int32_t, int32_t rowCount) override {
        for (int32_t r = 0; r < rowCount; ++r) {
            // Waits while the pipe is full, which holds the load to the writer's pace. During the
            // load only the writer's thread stops the pipe, so null means that the writer gave up.
            uint8_t* slot = pipe.slotToFill();
            if (!slot) {
                stoppedByWriter = true;
                return HOST_STOPPED;
            }
            writer_->transform(strip + static_cast<size_t>(r) * stride_, slot);
            pipe.filled();
        }
        return RESULT_OK;
    }

    // The pipe and the gate are used by both threads and do their own locking; cause and
    // stoppedByWriter belong to the loading thread alone.
    RowPipe pipe;
    Gate gate;
    std::string cause; // why begin failed
    bool stoppedByWriter = false;

private:
    RowWriter* writer_;
    size_t stride_ = 0;
};

StreamOutcome about(const Outcome& outcome, bool output, const SourceImage* source) {
    StreamOutcome s;
    s.outcome = outcome;
    s.aboutOutput = output;
    if (source) addSourceRemarks(*source, true, &s.remarks);
    return s;
}

// An IN not written because other readers see another picture: the
// refusal says what the note would.
StreamOutcome otherPicture(const std::string& note, const SourceImage& source) {
    StreamOutcome s = about(refused(otherPictureRefusal(note)), false, &source);
    s.remarks = withoutOtherPicture(s.remarks);
    return s;
}

} // namespace

StreamOutcome streamFile(const FilterEntries& filter, const std::string& in, const std::string& out,
                         RowWriter* writer, bool asLoaded) {
    InputFile input;
    std::string error;
    if (!input.open(in, &error)) return about(refused(error), false, nullptr);
    SourceImage source;
    Outcome o = describeSource(filter, input, &source);
    // Worked out from the header, because the reservation below needs the stride before any row is
    // loaded.
    if (o.ok) o = rowStrideFor(source.width(), source.height(), source.bitsPerPixel(), &source.bitmap.rowStride);
    if (o.ok) o = writer->check(source);
    if (!o.ok) return about(o, false, &source);
    if (!asLoaded && !otherPictureNote(source).empty()) return otherPicture(otherPictureNote(source), source);
    // Before anything of the rows is allocated (stripBudget.h).
    const StripReservation rows(StripBudget::process(),
                                conversionRowBytes(source.bitmap.rowStride, static_cast<uint32_t>(source.width())));
    OutputFile output;
    if (!output.prepare(out, &error)) return about(refused(error), true, &source);

    PipeSink sink(writer);
    // Set by the writer's thread and read here only after the join, so it needs no lock.
    Outcome written;
    std::thread thread;
    try {
        thread = std::thread([&] {
            if (!sink.gate.wait()) return;
            // An exception leaving a thread's function would end the whole process, so running out
            // of memory becomes an outcome.
            try {
                written = writer->write(&sink.pipe, output);
            } catch (const std::bad_alloc&) {
                written = refused("not enough memory");
            }
            // Wakes a load that waits for a free slot, which nobody would drain any more.
            if (!written.ok) sink.pipe.stop();
        });
    } catch (const std::system_error& e) {
        return about(refused(std::string("cannot start the writing thread: ") + e.what()), true, &source);
    }
    // An exception out of the load (a writer's begin for an image of no
    // rows, memory) ends the writer before it goes on: no row comes, a writer
    // not started never starts, and the thread is joined.
    struct Joiner {
        PipeSink& sink;
        std::thread& thread;
        ~Joiner() {
            // Already joined on the normal path. On an exception the join must happen here, since
            // destroying a joinable std::thread terminates the process, and the thread uses the
            // locals declared above.
            if (!thread.joinable()) return;
            sink.pipe.stop();
            sink.gate.open(false);
            thread.join();
        }
    } joiner{sink, thread};
    const Outcome loaded = loadRows(filter, input, &source, &sink, nullptr);
    // producerDone lets the writer drain the rows still in the pipe, while stop ends its waits at
    // once.
    if (loaded.ok)
        sink.pipe.producerDone();
    else
        sink.pipe.stop();
    sink.gate.open(false); // a load that ended before its first row starts no writer
    thread.join();

    // The order finds the first cause. A writer that gave up makes the load fail too, so it is
    // asked first; a failed load stops the pipe and can make the writer fail, so the load comes
    // next. What remains is a writer that failed although every row was loaded.
    if (sink.stoppedByWriter && !written.ok) return about(written, true, &source);
    if (!loaded.ok) return about(sink.cause.empty() ? loaded : refused(sink.cause), false, &source);
    if (!written.ok) return about(written, true, &source);
    if (!asLoaded && !otherPictureNote(source).empty()) return otherPicture(otherPictureNote(source), source);
    if (!output.commit(&error)) return about(refused(error), true, &source);
    StreamOutcome done = about(Outcome(), false, &source);
    writer->addRemarks(&done.remarks);
    return done;
}
