/*
 * Paints a one-line text bar over itself with carriage returns. Whether it may draw is settled at
 * construction; after that every drawing goes through done(), which skips an unchanged percentage,
 * and hide() sets the remembered one to -1 so that show() paints again.
 */
#include "toolkit/host/progress.h"

#include <cstdio>

#include "toolkit/host/interrupt.h"
#include "toolkit/host/platform.h"
#include "toolkit/host/shownName.h"
#include "toolkit/host/text.h"

namespace {
constexpr uint64_t kLargeImageBytes = 4u << 20; // below this a load or save is too quick to watch
constexpr int kBarWidth = 30;
} // namespace

Progress::Progress(const char* verb, const std::string& file, uint64_t imageBytes, uint32_t rows)
    : shown_(rows > 0 && imageBytes >= kLargeImageBytes && stderrIsTerminal()),
      label_(std::string(verb) + " " + shownName(file)),
      steps_(rows) {
    show();
}

Progress::Progress(const std::string& label, uint32_t steps)
    : shown_(steps > 0 && stderrIsTerminal()), label_(shownName(label)), steps_(steps) {
    show();
}

Progress::~Progress() { hide(); }

void Progress::hide() {
    if (!shown_ || percent_ < 0) return;
    // Blanks the full width drawn: the label, the 30 cells, and 8 more for " [", "] " and the four
    // characters of "100%".
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(displayWidth(label_)) + kBarWidth + 8, "");
    std::fflush(stderr);
    setBarOnScreen(false);
    percent_ = -1;
}

void Progress::show() { done(done_); }

void Progress::done(uint32_t steps) {
    if (!shown_) return;
    done_ = steps > steps_ ? steps_ : steps;
    // A shown bar has steps_ above zero, so the division holds; in 32 bits the product would wrap
    // from 42,949,673 steps on.
    const int percent = static_cast<int>(static_cast<uint64_t>(done_) * 100 / steps_);
    if (percent == percent_) return;
    percent_ = percent;
    char bar[kBarWidth + 1];
    const int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, percent);
    std::fflush(stderr);
    setBarOnScreen(true);
}
