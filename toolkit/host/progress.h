// A progress bar on standard error while a large image is loaded or saved,
// or while a batch of files is converted, drawn only when standard error
// is a terminal, and erased when done. Not thread-safe: a bar shared by
// threads is guarded by its user.
#ifndef PNMHOST_PROGRESS_H
#define PNMHOST_PROGRESS_H

#include <cstdint>
#include <string>

class Progress {
public:
    // `verb` is "loading" or "converting", `file` the name a user gave;
    // small images draw nothing.
    Progress(const char* verb, const std::string& file, uint64_t imageBytes, uint32_t rows);
    // A bar over `steps` steps of any size ("converting 20 files into out").
    Progress(const std::string& label, uint32_t steps);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void done(uint32_t steps); // redraws when the percentage changes
    void hide();               // erases the bar, before other text on standard error
    void show();               // draws it again

private:
    bool shown_;
    std::string label_;
    uint32_t steps_;
    uint32_t done_ = 0;
    int percent_ = -1;
};

#endif // PNMHOST_PROGRESS_H
