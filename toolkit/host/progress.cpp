#include "toolkit/host/progress.h"

#include <cstdio>

#include "toolkit/host/platform.h"

namespace {
constexpr uint64_t kLargeImageBytes = 4u << 20; // below this a load or save is too quick to watch
constexpr int kBarWidth = 30;
} // namespace

Progress::Progress(const char* verb, const std::string& file, uint64_t imageBytes, uint32_t rows)
    : shown_(rows > 0 && imageBytes >= kLargeImageBytes && stderrIsTerminal()),
      label_(std::string(verb) + " " + file),
      rows_(rows) {
    if (shown_) rowsDone(0);
}

Progress::~Progress() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kBarWidth + 10, "");
    std::fflush(stderr);
}

void Progress::rowsDone(uint32_t rows) {
    if (!shown_) return;
    if (rows > rows_) rows = rows_;
    const int percent = static_cast<int>(static_cast<uint64_t>(rows) * 100 / rows_);
    if (percent == percent_) return;
    percent_ = percent;
    char bar[kBarWidth + 1];
    const int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, percent);
    std::fflush(stderr);
}
