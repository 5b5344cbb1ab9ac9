// A progress bar on standard error while a large image is loaded or saved,
// drawn only when standard error is a terminal, and erased when done.
#ifndef PNMHOST_PROGRESS_H
#define PNMHOST_PROGRESS_H

#include <cstdint>
#include <string>

class Progress {
public:
    // `verb` is "loading" or "saving"; small images draw nothing.
    Progress(const char* verb, const std::string& file, uint64_t imageBytes, uint32_t rows);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void rowsDone(uint32_t rows); // redraws when the percentage changes

private:
    bool shown_;
    std::string label_;
    uint32_t rows_;
    int percent_ = -1;
};

#endif // PNMHOST_PROGRESS_H
