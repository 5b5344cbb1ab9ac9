/*
 * Times the filter against a bare read or write loop, netpbm and stb, and writes the results as
 * Markdown tables. runBenchmark makes the test images, has every codec prove its pixels by digest,
 * and only then times the contenders. Each run is its own worker process: spawn starts it, waits
 * for it and parses the one line it prints into a Run. The runs of one variant are reduced to
 * medians and to ratios paired by round. Goals missed in the decode and encode tables are gathered
 * as Shortfall records, and explain reruns those under callgrind and strace at the end. Scratch
 * files have fixed names in the working directory, so workers run one after another and two
 * benchmarks must not share a directory.
 */
#include "bench/benchDriver.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchImages.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// POSIX leaves this declaration to the program. spawn copies the list so that a contender's own
// settings can be added to what the worker inherits.
extern char** environ;

namespace bench {
namespace {

// With the small option the images are made through scaled() with this divisor instead of 1.
constexpr uint32_t kSmallDivisor = 32;

// What one worker run gave. The figures count only when ok is true; otherwise error holds the
// reason, which the callers print.
struct Run {
    bool ok = false;
    double ms = 0;
    // The number the worker prints in hexadecimal. The untimed --digest runs compare it with the
    // image's stored digest; the timed runs do not look at it.
    uint64_t value = 0;
    // Printed by the worker about itself, not taken from the usage that wait4 returns.
    long rssKiB = 0;
    double userMs = 0, systemMs = 0; // the whole process's CPU time
    std::string error;
};

// A contender: how its worker is started.
struct Contender {
    // Also the key under which rounds files the runs, so two contenders in one call must not share
    // a name.
    std::string name;
    std::vector<std::string> prefix; // the program and "worker"; Wine first for the Windows build
    std::vector<std::string> env;    // added to the environment
};

// True for whatever stat can reach, a directory included.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Decimal megabytes: a file of 6220800 bytes gives 6.2208. A file that stat cannot reach gives 0,
// which explain guards against before it divides.
double fileMB(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

// A file that cannot be opened gives an empty string, which spawn reports as "no output" and
// runBenchmark takes as having no digest.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the worker with the arguments; its output goes to a file (Wine's
// helpers keep an inherited pipe open), its CPU times come from wait4.
Run spawn(const Contender& c, const std::vector<std::string>& args, const std::string& dir) {
    // argv points into these strings, so the vector has to stay alive and unchanged until the
    // process is started.
    std::vector<std::string> all = c.prefix;
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The spawn call wants writable char pointers, which c_str() does not give; &s[0] points at
    // the same zero-terminated text.
    for (std::string& s : all) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // The environment is completed before any pointer into it is taken: a later push_back could
    // move the strings and leave envp dangling.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    for (const std::string& e : c.env) envText.push_back(e);
    std::vector<char*> envp;
    for (std::string& s : envText) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    // One name for all runs, emptied at each start by O_TRUNC. It can be shared only because spawn
    // waits for its worker before it returns.
    const std::string outPath = dir + "/.worker_output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    Run r;
    // The call returns an error number rather than -1, so anything but 0 is a failure. The
    // trailing p makes it search PATH, which the bare name "wine" needs.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        r.error = std::string("cannot start ") + argv[0];
        return r;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    // Gives the CPU time of this child and of the descendants it waited for. getrusage with
    // RUSAGE_CHILDREN would instead add up all the runs so far.
    wait4(pid, &status, 0, &usage);
    // Seconds and microseconds both become milliseconds: 1 s and 250000 µs give 1000 + 250 = 1250.
    r.userMs = static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
    r.systemMs = static_cast<double>(usage.ru_stime.tv_sec) * 1e3 + static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
    const std::string text = slurp(outPath);
    long long ns = 0;
    unsigned long long value = 0;
    // All three fields must parse and the worker must exit with 0. "ns=2500000 value=1f rss=4096"
    // gives 2.5 ms, value 31 and 4096 KiB.
    if (std::sscanf(text.c_str(), "ns=%lld value=%llx rss=%ld", &ns, &value, &r.rssKiB) == 3 && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
        r.ok = true;
        r.ms = static_cast<double>(ns) / 1e6;
        r.value = value;
    } else {
        // The worker's first line serves as the message. Without a newline find returns npos, and
        // substr then takes the whole text.
        r.error = text.empty() ? "no output" : text.substr(0, text.find('\n'));
    }
    return r;
}

// Takes a copy because it sorts. {3, 1, 2} gives 2, {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5, and an
// empty list gives 0 instead of reading past the end.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The format must hold exactly one conversion for a double; a result of more than 63 characters is
// cut.
std::string fmt(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Always 16 digits, padded with zeros. runBenchmark writes digests in this form and reads them
// back with SCNx64.
std::string hex(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// Runs the command through the shell and returns at most 511 characters of its first line,
// trailing newlines and spaces removed. A command that cannot start or prints nothing gives an
// empty string.
std::string firstLine(const std::string& command) {
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return "";
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    std::string s = got ? line : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// MemTotal is given in KiB, so dividing by 1048576 gives GiB: 33554432 becomes "32 GiB". Where
// /proc/cpuinfo has no "model name" line the model stays empty.
std::string machine() {
    std::string model = firstLine("sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1");
    std::string memory = firstLine("awk '/MemTotal/ { printf \"%.0f GiB\", $2 / 1048576 }' /proc/meminfo");
    struct utsname u;
    uname(&u);
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " logical CPUs, " + memory +
           ", Linux " + u.release + " (" + u.machine + ")";
}

// Timed rounds: every contender once a round, the order turned by one each
// round. Per contender its runs; a failed run ends the benchmark.
std::map<std::string, std::vector<Run>> rounds(const std::vector<Contender>& contenders,
                                               const std::vector<std::vector<std::string>>& args, int runs,
                                               const std::string& dir, bool* ok) {
    std::map<std::string, std::vector<Run>> out;
    for (int r = 0; r < runs; ++r)
        for (size_t k = 0; k < contenders.size(); ++k) {
            // With four contenders round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0, so no
            // contender keeps the place behind the same neighbour's start of a round. args is
            // indexed alongside contenders and must be as long.
            const size_t i = (k + static_cast<size_t>(r)) % contenders.size();
            Run run = spawn(contenders[i], args[i], dir);
            if (!run.ok) {
                std::fprintf(stderr, "pnmbench: %s failed: %s\n", contenders[i].name.c_str(), run.error.c_str());
                *ok = false;
                // The runs gathered so far go back incomplete; callers must look at *ok before
                // they use them.
                return out;
            }
            // One entry a round, so entry n of every contender comes from the same round. ratio
            // depends on that pairing.
            out[contenders[i].name].push_back(run);
        }
    return out;
}

// The median of the contender's per-round ratio to the limit.
double ratio(const std::vector<Run>& runs, const std::vector<Run>& limit) {
    // Dividing within a round lets a load that slows the whole round cancel out. Runs of 10 and 30
    // ms against 5 and 10 ms give 2 and 3, so 2.5, where the ratio of the medians would be 20 /
    // 7.5 = 2.67.
    std::vector<double> r;
    for (size_t i = 0; i < runs.size() && i < limit.size(); ++i) r.push_back(runs[i].ms / limit[i].ms);
    return median(r);
}

double medianMs(const std::vector<Run>& runs) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.ms);
    return median(v);
}

// The highest peak of the runs, not their median; 0 when there are none.
long maxRss(const std::vector<Run>& runs) {
    long m = 0;
    for (const Run& r : runs) m = std::max(m, r.rssKiB);
    return m;
}

double decodeGoal(const std::string& name) {
    if (name == "p4") return 0.9;
    if (name == "p1" || name == "p1_own") return 2.0;
    if (name == "p2" || name == "p3") return 3.0;
    return 1.1;
}

// The asterisks make a missed goal bold in the Markdown table.
const char* met(bool yes) { return yes ? "yes" : "**no**"; }

// Read system calls on the image file, from strace's log: counted between
// an open of the file and the close of that descriptor.
int readCalls(const std::string& log, const std::string& path) {
    std::ifstream in(log);
    std::string line;
    // Descriptors now open on the file. A number goes in at a successful open and out at its
    // close, because the system hands the same number out again for other files.
    std::vector<int> fds;
    int reads = 0;
    while (std::getline(in, line)) {
        int fd = -1;
        // The result stands behind the last "= " of an strace line; searching from the right
        // passes over an earlier one among the arguments. A failed open shows -1 there and is
        // turned away by fd >= 0.
        const size_t eq = line.rfind("= ");
        if ((line.find("openat(") != std::string::npos || line.find("open(") != std::string::npos) &&
            line.find("\"" + path + "\"") != std::string::npos && eq != std::string::npos &&
            std::sscanf(line.c_str() + eq, "= %d", &fd) == 1 && fd >= 0) {
            fds.push_back(fd);
        } else if (std::sscanf(line.c_str(), "%*d read(%d,", &fd) == 1 || std::sscanf(line.c_str(), "read(%d,", &fd) == 1) {
            // Counts the read only when its descriptor belongs to the image, which leaves out the
            // loader's reads of libraries. The two patterns above accept the line with or without
            // the process id that strace -f puts in front.
            if (std::find(fds.begin(), fds.end(), fd) != fds.end()) ++reads;
        } else if (std::sscanf(line.c_str(), "%*d close(%d)", &fd) == 1 || std::sscanf(line.c_str(), "close(%d)", &fd) == 1) {
            fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
        }
    }
    return reads;
}


// The kernel's system calls on one file in one worker run with the stand-in
// kernel's read-ahead off, where each hostRead, hostWrite and hostSeek is one
// system call: reads, writes and seeks on the descriptors of `path`, from
// strace's log, "R r, W w, S s".
std::string fileCalls(const std::string& self, const std::vector<std::string>& args, const std::string& path,
                      const std::string& dir) {
    const std::string log = dir + "/.strace_file";
    // env sets the variable for strace, and the traced worker inherits it. The trace list has to
    // name every call parsed below, open and close included, or descriptors could not be tied to
    // the path.
    std::vector<std::string> words = {"env", "HOSTKERNEL_READ_BUFFER=0", "strace", "-f", "-qq", "-o", log,
                                      "-e", "trace=open,openat,read,write,lseek,close", self, "worker"};
    words.insert(words.end(), args.begin(), args.end());
    std::string command;
    // Single quotes keep the shell from splitting or expanding a word, so no argument or path may
    // itself hold a single quote.
    for (const std::string& w : words) command += (command.empty() ? "'" : " '") + w + "'";
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return "strace did not run";
    std::ifstream in(log);
    std::string line;
    std::vector<int> fds;
    long reads = 0, writes = 0, seeks = 0;
    while (std::getline(in, line)) {
        int fd = -1;
        const size_t eq = line.rfind("= ");
        // Skips the process id and the blanks: "1234 read(5, ..." becomes "read(5, ...". The tests
        // below can then ask for a call at position 0.
        const size_t at = line.find_first_not_of("0123456789 ");
        const std::string call = at == std::string::npos ? line : line.substr(at);
        // rfind with position 0 is a prefix test. The path is compared with its quotation marks,
        // so a longer name that merely contains it does not match.
        if ((call.rfind("openat(", 0) == 0 || call.rfind("open(", 0) == 0) &&
            line.find("\"" + path + "\"") != std::string::npos && eq != std::string::npos &&
            std::sscanf(line.c_str() + eq, "= %d", &fd) == 1 && fd >= 0) {
            fds.push_back(fd);
            // An open is not in the list below, so the line is finished.
            continue;
        }
        for (const char* name : {"read(", "write(", "lseek(", "close("}) {
            if (call.rfind(name, 0) != 0 || std::sscanf(call.c_str() + std::strlen(name), "%d", &fd) != 1) continue;
            // The call matches but works on another file: nothing is counted, and no other name
            // can fit this line.
            if (std::find(fds.begin(), fds.end(), fd) == fds.end()) break;
            // The first letter tells the four names apart, so a name added to the list needs one
            // of its own.
            if (name[0] == 'r') ++reads;
            if (name[0] == 'w') ++writes;
            if (name[0] == 'l') ++seeks;
            if (name[0] == 'c') fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
            break;
        }
    }
    return std::to_string(reads) + " R, " + std::to_string(writes) + " W, " + std::to_string(seeks) + " S";
}

// The field is a pointer to member, so one function serves both &Run::userMs and &Run::systemMs.
double medianOf(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    return median(v);
}

// Joins the words into one shell command; a word must not contain a single quote.
std::string quoted(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "'" : " '") + w + "'";
    return s;
}

// Instructions of one worker run (user space, callgrind), and the share of
// the functions whose names hold `codec`, of the kernel's calls and copies,
// and of the rest.
struct Instructions {
    // Instruction counts. codec and kernel are disjoint parts of total; the rest is worked out in
    // explain as total - codec - kernel.
    double total = 0, codec = 0, kernel = 0;
    // Set only once the totals line has been read, so a true value means total can be used.
    bool ok = false;
};

// Looked for as substrings of callgrind_annotate's lines. "namespace)::decode" fits any function
// in an anonymous namespace whose name starts with decode, so renaming such a function silently
// moves its cost to the rest. The null ends the list for holdsAny.
const char* const kCodecNames[] = {"readRows", "writeRows", "namespace)::decode", "namespace)::encode",
                                   "namespace)::scan", nullptr};
const char* const kKernelNames[] = {"hostRead", "hostWrite", "hostSeek", "hostFill", "hostCopy", "ReadAhead",
                                    "kfiles::", "memmove", "memcpy", "memset", nullptr};

// A null list holds nothing and gives false; instructionsOf uses that to count no codec for the
// limit.
bool holdsAny(const std::string& text, const char* const* names) {
    for (; names && *names; ++names)
        if (text.find(*names) != std::string::npos) return true;
    return false;
}

Instructions instructionsOf(const std::string& self, const std::vector<std::string>& args, bool codec,
                            const std::string& dir) {
    // Returned as it is, with ok false, when valgrind or the annotator cannot be run.
    Instructions in;
    const std::string out = dir + "/.callgrind";
    std::vector<std::string> words = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, self, "worker"};
    words.insert(words.end(), args.begin(), args.end());
    if (std::system((quoted(words) + " >/dev/null 2>&1").c_str()) != 0) return in;
    // With --inclusive=no each function is listed with its own cost alone. Inclusive figures would
    // count a callee again in its caller, and the sums would pass the total.
    std::FILE* p = popen(("callgrind_annotate --inclusive=no " + out + " 2>/dev/null").c_str(), "r");
    if (!p) return in;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string text = line;
        std::string digits;
        // Reads the number at the start of the line without its commas: "  1,234,567 (45.0%) ..."
        // gives "1234567". Headings and blank lines yield no digits and are skipped.
        size_t i = text.find_first_not_of(' ');
        for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ','); ++i)
            if (text[i] != ',') digits += text[i];
        if (digits.empty()) continue;
        // A double holds whole counts exactly up to 2^53, far beyond the range of an int.
        const double n = std::atof(digits.c_str());
        if (text.find("PROGRAM TOTALS") != std::string::npos) {
            in.total = n;
            in.ok = true;
        } else if (holdsAny(text, codec ? kCodecNames : nullptr)) {
            // Tested before the kernel names, so a line that fits both lists is counted once, as
            // codec.
            in.codec += n;
        } else if (holdsAny(text, kKernelNames)) {
            in.kernel += n;
        }
    }
    pclose(p);
    return in;
}

// System calls of one worker run by name, from strace -c.
std::map<std::string, long> systemCalls(const std::string& self, const std::vector<std::string>& args,
                                        const std::string& dir) {
    // Stays empty when strace fails; explain then prints a dash.
    std::map<std::string, long> calls;
    const std::string out = dir + "/.strace_count";
    std::vector<std::string> words = {"strace", "-f", "-c", "-o", out, self, "worker"};
    words.insert(words.end(), args.begin(), args.end());
    if (std::system((quoted(words) + " >/dev/null 2>&1").c_str()) != 0) return calls;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        double percent = 0, seconds = 0;
        long usecs = 0, count = 0;
        char name[64];
        // The errors column is filled only for calls that failed. "40.00 0.000120 3 40 2 openat"
        // fits the first pattern and gives 40; "60.00 0.000180 3 60 read" stops it at "read" after
        // four values, and the second pattern gives 60. Headings fit neither. A total line may be
        // stored too, but explain asks only for read, write and lseek.
        if (std::sscanf(line.c_str(), "%lf %lf %ld %ld %*d %63s", &percent, &seconds, &usecs, &count, name) == 5 ||
            std::sscanf(line.c_str(), "%lf %lf %ld %ld %63s", &percent, &seconds, &usecs, &count, name) == 5)
            calls[name] = count;
    }
    return calls;
}

// Microseconds of one cpuid instruction, the check a filter that keeps no
// state between calls would make on every row to choose wider vector
// instructions; 0 where there is none.
double cpuidMicroseconds() {
#if defined(__x86_64__) || defined(__i386__)
    constexpr int kCalls = 2000;
    unsigned a = 0, b = 0, c = 0, d = 0, sum = 0;
    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < kCalls; ++i) {
        __cpuid(1, a, b, c, d);
        sum += c;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // The two clock fields are subtracted separately and then joined; a negative nanosecond
    // difference is made good by the seconds.
    const double ns = static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e9 + static_cast<double>(t1.tv_nsec - t0.tv_nsec);
    // Nanoseconds for all calls to microseconds for one: 200000 ns / 2000 / 1000 = 0.1.
    return sum == 1 ? 0 : ns / kCalls / 1e3; // sum keeps the calls
#else
    return 0;
#endif
}

// What bounds a goal that is not met, measured on the filter and the limit.
struct Shortfall {
    // Holds copies of the arguments and runs, because the tables' loops drop theirs after each
    // variant while explain needs them at the end.
    std::string name;
    double mb;
    std::vector<std::string> filterArgs, limitArgs;
    std::vector<Run> filterRuns, limitRuns;
};

// The traced reruns start only after all timing is done, so the slowdown of valgrind and strace
// touches none of the timed figures. With no misses the section is left out altogether.
void explain(std::ostream& md, const std::string& self, const std::string& dir, const std::vector<Shortfall>& misses) {
    if (misses.empty()) return;
    md << "\n## What bounds the goals not met\n\n"
       << "Measured on the same files: CPU time of the process split into user and system time (median of the "
          "timed runs), instructions in user space per file byte (callgrind, one run; `codec` is the "
          "decoder or encoder, `kernel` the stand-in kernel's calls and copies), and system calls (strace -c).\n\n"
       << "| variant | user ms filter / LIMIT | system ms filter / LIMIT | instructions per byte filter / LIMIT | "
          "codec | kernel | rest | system calls filter | system calls LIMIT |\n|---|---|---|---|---|---|---|---|---|\n";
    for (const Shortfall& m : misses) {
        // The flag asks for codec functions to be counted. The limit runs neither decoder nor
        // encoder, so it passes false and only its total is used.
        const Instructions f = instructionsOf(self, m.filterArgs, true, dir);
        const Instructions l = instructionsOf(self, m.limitArgs, false, dir);
        auto callText = [](const std::map<std::string, long>& c) {
            std::string t;
            // Fixes the order and leaves out calls that did not occur: 12 reads and 2 seeks give
            // "12 read, 2 lseek".
            for (const char* name : {"read", "write", "lseek"})
                if (c.count(name)) t += (t.empty() ? "" : ", ") + std::to_string(c.at(name)) + " " + name;
            return t.empty() ? std::string("–") : t;
        };
        const double bytes = m.mb * 1e6;
        md << "| " << m.name << " | " << fmt("%.1f", medianOf(m.filterRuns, &Run::userMs)) << " / "
           << fmt("%.1f", medianOf(m.limitRuns, &Run::userMs)) << " | " << fmt("%.1f", medianOf(m.filterRuns, &Run::systemMs))
           << " / " << fmt("%.1f", medianOf(m.limitRuns, &Run::systemMs)) << " | ";
        // Guards the divisions below. The percentages are shares of the filter's own total: codec
        // 80 and kernel 15 of 100 leave a rest of 5 %. The other branch also fills four cells, so
        // the row keeps its number of columns.
        if (f.ok && l.ok && bytes > 0)
            md << fmt("%.2f", f.total / bytes) << " / " << fmt("%.2f", l.total / bytes) << " | "
               << fmt("%.0f %%", 100 * f.codec / f.total) << " | " << fmt("%.0f %%", 100 * f.kernel / f.total) << " | "
               << fmt("%.0f %%", 100 * (f.total - f.codec - f.kernel) / f.total) << " | ";
        else
            md << "valgrind did not run | – | – | – | ";
        md << callText(systemCalls(self, m.filterArgs, dir)) << " | " << callText(systemCalls(self, m.limitArgs, dir))
           << " |\n";
    }
    // What the figures say, and what would close the gap.
    bool asciiDecode = false, asciiEncode = false, rawEncode = false;
    // Sorts the misses into families, so a paragraph appears once however many of its variants
    // miss. Decode misses other than p2 and p3 get only their table row.
    for (const Shortfall& m : misses) {
        asciiDecode |= m.name == "p2" || m.name == "p3";
        asciiEncode |= m.name == "enc_p2" || m.name == "enc_p3";
        rawEncode |= m.name == "enc_p4" || m.name == "enc_p5" || m.name == "enc_p6" || m.name == "enc_p1";
    }
    md << "\n";
    if (asciiDecode) {
        double limitMs = 0; // of the slowest ASCII image that misses
        for (const Shortfall& m : misses)
            if (m.name == "p2" || m.name == "p3") limitMs = std::max(limitMs, medianMs(m.limitRuns));
        // One cpuid for each of 2048 rows, in milliseconds: at 0.1 µs a call, 0.1 * 2048 / 1000 =
        // 0.2048.
        const double cpuidMs = cpuidMicroseconds() * 2048 / 1e3;
        // Apart from the two cpuid figures this is fixed text, not measured. It has to be revised
        // by hand when the decoder, the block size or the image height changes.
        md << "- **P2, P3 decode**: the decoder is nearly all of the user time, and the filter makes fewer read calls "
              "than the LIMIT. Numbers of 8-bit samples go 32 bytes at a time through SSE2: every byte classified, "
              "the value of the number that each whitespace byte ends taken from its last three digits (modulo "
              "256, all a sample keeps), and the values packed into place in three table-driven steps, with no "
              "branch per number; the instructions per byte above are what that costs. SSE2 has no byte shuffle: "
              "SSSE3 `pshufb` would pack a half in one instruction and `pmaddubsw` take the digits in pairs, and "
              "AVX2 holds 32 bytes a register. Choosing those at run time takes a `cpuid` per row, as the filter "
              "keeps no state between calls, and on this machine the "
           << fmt("%.1f", cpuidMs) << " ms of 2048 of them is " << fmt("%.2f", limitMs > 0 ? cpuidMs / limitMs : 0)
           << " × the LIMIT. A host that checks once and says so, or a filter allowed to remember it, would "
              "open that path.\n";
    }
    if (asciiEncode)
        md << "- **P2, P3 encode**: the writes are 64 KiB each, far fewer than the LIMIT's one a row; what is left "
              "is the text itself in user time (a table lookup and a 4-byte store a sample, straight into the write "
              "block, the length looked at only for the last texts a line can hold) beside the system time of "
              "writing the same bytes, which a raw save of as many bytes takes too. The formatting could go "
              "through vector registers as the decoder's digits do.\n";
    if (rawEncode)
        md << "- **Raw and P1 encode**: the writes are 64 KiB each; the difference is the benchmark host's fetch "
              "and the writer's pass and copy over each row in user time, while the system time of writing into "
              "the page cache, most of the total, moves by a third from run to run on this shared machine.\n";
}

} // namespace

// Returns 0 when every worker ran and every pixel check held, even if goals were missed; those
// show only in the tables. Returns 1 otherwise, and then writes no tables.
int runBenchmark(const RunOptions& o) {
    // The result is ignored because the directory may exist already. Only the last level is made,
    // so its parent must be there.
    mkdir(o.dir.c_str(), 0755);
    const std::string outDir = o.dir + "/out";
    mkdir(outDir.c_str(), 0755);
    const uint32_t divisor = o.small ? kSmallDivisor : 1;

    // Images, made once; their digests beside them.
    std::map<std::string, uint64_t> digests;
    std::map<std::string, std::string> paths;
    std::map<std::string, Variant> variants;
    for (const Variant& full : images()) {
        const Variant v = scaled(full, divisor);
        const std::string path = fileName(o.dir, v);
        const std::string digestPath = path + ".digest";
        uint64_t digest = 0;
        // A digest counts only while its image exists; with the image gone the text stays empty
        // and both are made again.
        const std::string stored = exists(path) ? slurp(digestPath) : "";
        if (stored.empty() || std::sscanf(stored.c_str(), "%" SCNx64, &digest) != 1) {
            std::fprintf(stderr, "pnmbench: making %s\n", path.c_str());
            // The digest is stored after the image, so a first making that is cut short leaves no
            // digest and the next start repeats it.
            digest = writeImage(path, v);
            std::ofstream(digestPath) << hex(digest) << "\n";
        }
        digests[v.name] = digest;
        paths[v.name] = path;
        variants[v.name] = v;
    }

    // Most contenders are this very program; which codec the worker runs is decided by the
    // arguments, not by this record.
    const Contender limit{"limit", {o.self, "worker"}, {}};
    const Contender filter{"filter", {o.self, "worker"}, {}};
    // The filter's worker with one more environment variable. The worker knows no codec called
    // "unbuffered", so the argument lists below put "filter" in its place.
    const Contender unbuffered{"unbuffered", {o.self, "worker"}, {"HOSTKERNEL_READ_BUFFER=0"}};
    const Contender netpbm{"netpbm", {o.self, "worker"}, {}};
    const Contender stb{"stb", {o.self, "worker"}, {}};
    const Contender wine{"wine", {"wine", o.wineExe, "worker"}, {}};
    const Contender wineUnbuffered{"wine unbuffered", {"wine", o.wineExe, "worker"}, {"HOSTKERNEL_READ_BUFFER=0"}};
    // Once false it stays false: the later sections are skipped and the function returns 1.
    bool ok = true;
    std::vector<Shortfall> misses;
    std::ostringstream md;
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    md << "# Benchmark results\n\n"
       << "Made by `scripts/bench.sh` on " << date << ": " << machine()
       << ". The machine is shared with other engineers' builds and tests, so single figures move by several per "
          "cent and more: every figure below is a ratio to a peer timed in the same rounds; each cell is the "
          "median of "
       << o.runs << " runs, the contenders alternating run by run, each run its own process with the page cache warm. "
       << "Times are the work inside the process (open, read, decode or encode, close); peak memory is the "
          "process's.\n\n"
       << "LIMIT: one `read()` per file row (the file's size / its height) and a sum over the bytes; for encoding, "
          "the filter's output written with one `write()` per row-sized chunk. "
       << "filter: fltInfo and fltLoad (fltSave) through the stand-in kernel over real files, a callback that sums "
          "every row. unbuffered: the same with the kernel's read-ahead off (`HOSTKERNEL_READ_BUFFER=0`), where "
          "every kernel call is a system call, as over a kernel that passes each call to the system. kernel calls: "
          "the filter's reads (R), writes (W) and seeks (S) of the file, counted with strace with the read-ahead "
          "off (decode: fltInfo and fltLoad together). "
       << "netpbm: libnetpbm's row readers and writers (`pbm_readpbmrow_packed`, `pgm_readpgmrow`, "
          "`ppm_readppmrow`, and the writers). stb: `stbi_load` (`stbi_load_16`) of the whole image.\n\n";

    // Decoding: the pixels first, then the times.
    md << "## Decode (× LIMIT)\n\n"
       << "| variant | MB | LIMIT ms | filter | filter MB/s | goal | met | unbuffered | unbuffered ÷ filter | goal | "
          "met | netpbm | stb | kernel calls | peak KiB LIMIT | filter − LIMIT KiB |\n"
       << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Variant& full : images()) {
        if (!full.decoded || !ok) continue;
        const std::string& path = paths[full.name];
        // limit first and filter second is relied on below, where args[0] and args[1] are stored
        // for explain.
        std::vector<Contender> cs = {limit, filter, unbuffered, netpbm};
        if (full.type >= 5) cs.push_back(stb);
        for (const Contender& c : cs) {
            // The limit only sums bytes and decodes no pixels, so it has no digest to compare.
            if (c.name == "limit") continue;
            const std::string who = c.name == "unbuffered" ? "filter" : c.name;
            const Run check = spawn(c, {"decode", who, path, "--digest"}, o.dir);
            if (!check.ok || check.value != digests[full.name]) {
                std::fprintf(stderr, "pnmbench: %s decodes %s to other pixels (%s, want %s) %s\n", c.name.c_str(),
                             path.c_str(), hex(check.value).c_str(), hex(digests[full.name]).c_str(),
                             check.error.c_str());
                // The loop goes on, so one start reports every contender that decodes this image
                // wrongly; the break comes after it.
                ok = false;
            }
        }
        if (!ok) break;
        std::vector<std::vector<std::string>> args;
        for (const Contender& c : cs) args.push_back({"decode", c.name == "unbuffered" ? "filter" : c.name, path});
        auto runs = rounds(cs, args, o.runs, o.dir, &ok);
        if (!ok) break;
        const double mb = fileMB(path);
        const double fr = ratio(runs["filter"], runs["limit"]);
        // A raw variant may not be slower than the limit: a goal of 1.1 becomes 1.0, while p4
        // keeps its 0.9. The ASCII variants keep 2.0 or 3.0.
        const double goal = full.type >= 4 ? std::min(decodeGoal(full.name), 1.0) : decodeGoal(full.name);
        const double ur = ratio(runs["unbuffered"], runs["limit"]);
        // Measured against the buffered filter of the same round, not against the limit.
        const double uf = ratio(runs["unbuffered"], runs["filter"]);
        // Difference of the two peaks in KiB, which may be negative. More than 1024 is marked in
        // the table but does not fail the benchmark.
        const long extra = maxRss(runs["filter"]) - maxRss(runs["limit"]);
        // Throughput is megabytes over seconds: 50 MB in 25 ms give 50 / 0.025 = 2000 MB/s. For
        // types 4 and up the goal is met only if the unbuffered ratio keeps it too.
        md << "| " << full.name << " | " << fmt("%.1f", mb) << " | " << fmt("%.2f", medianMs(runs["limit"])) << " | "
           << fmt("%.2f", fr) << " | " << fmt("%.0f", mb / (medianMs(runs["filter"]) / 1e3)) << " | ≤ "
           << fmt("%.1f", goal) << " | " << met(fr <= goal && (full.type < 4 || ur <= goal)) << " | " << fmt("%.2f", ur)
           << " | " << fmt("%.2f", uf) << " | ≤ 1.1 | " << met(uf <= 1.1) << " | "
           << fmt("%.2f", ratio(runs["netpbm"], runs["limit"])) << " | "
           << (runs.count("stb") ? fmt("%.2f", ratio(runs["stb"], runs["limit"])) : "–") << " | "
           << fileCalls(o.self, {"decode", "filter", path}, path, o.dir) << " | " << maxRss(runs["limit"]) << " | "
           << extra << (extra <= 1024 ? "" : " **over 1 MiB**") << " |\n";
        std::fprintf(stderr, "pnmbench: decode %s: filter %.2f x LIMIT\n", full.name, fr);
        // Only the buffered filter's ratio puts a variant among the misses; an unbuffered miss
        // shows in the met column alone.
        if (fr > goal)
            misses.push_back({full.name, mb, args[1], args[0], runs["filter"], runs["limit"]});
    }

    // Encoding: the filter's file is the limit's bytes; every encoder's file
    // must hold the source's pixels.
    if (ok)
        md << "\n## Encode (× LIMIT)\n\n"
           << "| variant | MB written | LIMIT ms | filter | filter MB/s | unbuffered | goal | met | netpbm | "
              "ahead of netpbm | kernel calls |\n"
           << "|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const EncodeVariant& e : encodeVariants()) {
        if (!ok) break;
        const std::string source = paths[e.source];
        // The filter's own output, made once before the timing. It is what the limit writes in the
        // timed rounds, and its size gives the MB column.
        const std::string expected = outDir + "/" + e.name + ".expected";
        const std::string out = outDir + "/" + e.name + ".out";
        std::vector<Contender> cs = {limit, filter, unbuffered, netpbm};
        for (const Contender& c : {filter, netpbm}) {
            const std::string target = c.name == "filter" ? expected : out;
            Run made = spawn(c, {"encode", c.name, std::to_string(e.type), source, target}, o.dir);
            // Both encoders' files are read back by netpbm, so the filter's encoder is not judged
            // by the filter's decoder. If encoding failed, its Run stands in for the check and
            // carries its error on.
            Run check = made.ok ? spawn(netpbm, {"decode", "netpbm", target, "--digest"}, o.dir) : made;
            if (!check.ok || check.value != digests[e.source]) {
                std::fprintf(stderr, "pnmbench: %s's %s does not hold the pixels of %s %s\n", c.name.c_str(),
                             e.name, source.c_str(), check.error.c_str());
                ok = false;
            }
        }
        if (!ok) break;
        std::vector<std::vector<std::string>> args;
        for (const Contender& c : cs)
            args.push_back({"encode", c.name == "unbuffered" ? "filter" : c.name, std::to_string(e.type), source, out,
                            expected});
        auto runs = rounds(cs, args, o.runs, o.dir, &ok);
        if (!ok) break;
        const double mb = fileMB(expected);
        const double fr = ratio(runs["filter"], runs["limit"]);
        const double ur = ratio(runs["unbuffered"], runs["limit"]);
        const double nr = ratio(runs["netpbm"], runs["limit"]);
        // Both the goal and the lead over netpbm must hold with the read-ahead on and off. The
        // kernel calls come from one more traced run that writes the same output file.
        md << "| " << e.name << " | " << fmt("%.1f", mb) << " | " << fmt("%.2f", medianMs(runs["limit"])) << " | "
           << fmt("%.2f", fr) << " | " << fmt("%.0f", mb / (medianMs(runs["filter"]) / 1e3)) << " | " << fmt("%.2f", ur)
           << " | ≤ 0.8 | " << met(fr <= 0.8 && ur <= 0.8) << " | " << fmt("%.2f", nr) << " | "
           << met(fr < nr && ur < nr) << " | " << fileCalls(o.self, args[1], out, o.dir) << " |\n";
        std::fprintf(stderr, "pnmbench: %s: filter %.2f x LIMIT\n", e.name, fr);
        if (fr > 0.8) misses.push_back({e.name, mb, args[1], args[0], runs["filter"], runs["limit"]});
        // Removed only here, after fileCalls has written it for the last time. The expected file
        // stays.
        std::remove(out.c_str());
    }

    // The i686 DLL under Wine against the native build, same work.
    if (ok && !o.wineExe.empty()) {
        md << "\n## The i686 DLL under Wine against the native build\n\n"
           << "| variant | native ms | Wine ms | Wine ÷ native | Wine unbuffered ÷ native | goal | met |\n"
              "|---|---|---|---|---|---|---|\n";
        // Name and worker arguments of each job. Native and Wine runs get the same arguments, so
        // their times compare equal work.
        std::vector<std::pair<std::string, std::vector<std::string>>> work;
        for (const Variant& v : images())
            if (v.decoded) work.push_back({v.name, {"decode", "filter", paths[v.name]}});
        for (const EncodeVariant& e : encodeVariants())
            work.push_back({e.name, {"encode", "filter", std::to_string(e.type), paths[e.source], outDir + "/" + e.name + ".out"}});
        for (const auto& w : work) {
            if (w.second[0] == "decode") {
                // An untimed run first: the DLL must give the same pixels as the image's digest
                // before its speed counts.
                const Run check = spawn(wine, {"decode", "filter", w.second[2], "--digest"}, o.dir);
                if (!check.ok || check.value != digests[w.first]) {
                    std::fprintf(stderr, "pnmbench: the DLL under Wine decodes %s to other pixels %s\n",
                                 w.first.c_str(), check.error.c_str());
                    ok = false;
                    break;
                }
            }
            auto runs = rounds({filter, wine, wineUnbuffered}, {w.second, w.second, w.second}, o.runs, o.dir, &ok);
            if (!ok) break;
            // The base here is the native filter, not the limit: 1.1 means that Wine takes a tenth
            // longer.
            const double r = ratio(runs["wine"], runs["filter"]);
            const double u = ratio(runs["wine unbuffered"], runs["filter"]);
            md << "| " << w.first << " | " << fmt("%.2f", medianMs(runs["filter"])) << " | "
               << fmt("%.2f", medianMs(runs["wine"])) << " | " << fmt("%.2f", r) << " | " << fmt("%.2f", u)
               << " | ≤ 1.1 | " << met(r <= 1.1 && u <= 1.1) << " |\n";
            std::fprintf(stderr, "pnmbench: Wine %s: %.2f x native\n", w.first.c_str(), r);
        }
    }

    // The header: a long comment read byte by byte, and the read calls of
    // a tiny file.
    if (ok) {
        const std::string commentPath = o.dir + "/comment.pgm";
        // 16u << 20 is 16777216 bytes, or 16 MiB; the small benchmark takes 100000.
        const size_t commentBytes = o.small ? 100000 : 16u << 20;
        if (!exists(commentPath)) {
            // A complete P5 file: the 16 × 16 raster at 8 bits a sample needs exactly the 256
            // bytes that follow the header.
            std::string text = "P5\n#" + std::string(commentBytes, 'x') + "\n16 16\n255\n" + std::string(256, 'A');
            std::ofstream(commentPath, std::ios::binary) << text;
        }
        const std::vector<std::string> commentArgs = {"decode", "filter", commentPath};
        auto runs = rounds({filter, unbuffered}, {commentArgs, commentArgs}, o.runs, o.dir, &ok);
        // After a failed round the medians are not taken; the zeros never reach the output,
        // because ok is false and the tables are dropped.
        const double ms = ok ? medianMs(runs["filter"]) : 0, unbufferedMs = ok ? medianMs(runs["unbuffered"]) : 0;
        const std::string comment = "fltInfo + fltLoad of a file whose header holds a " +
                                 fmt("%.0f", static_cast<double>(commentBytes) / 1048576) + " MiB comment";
        md << "\n## Header and system calls\n\n| check | measured | goal | met |\n|---|---|---|---|\n"
           << "| " << comment << " | " << fmt("%.1f", ms) << " ms | < 100 ms | " << met(ms < 100) << " |\n"
           << "| the same, read-ahead off | " << fmt("%.1f", unbufferedMs) << " ms | < 100 ms | "
           << met(unbufferedMs < 100) << " |\n"
           << "| kernel calls of it, read-ahead off | " << fileCalls(o.self, commentArgs, commentPath, o.dir)
           << " | – | – |\n";

        const std::string tiny = o.dir + "/tiny_16x16.pgm";
        if (!exists(tiny)) std::ofstream(tiny, std::ios::binary) << "P5\n16 16\n255\n" << std::string(256, 'B');
        const std::string log = o.dir + "/.strace";
        // Either nothing or an assignment, with its trailing blank, to stand in front of the shell
        // command. strace and the worker it starts both inherit it.
        for (const char* env : {"", "HOSTKERNEL_READ_BUFFER=0 "}) {
            // The words are joined without quotes here, so the program's path and the directory
            // must hold no blanks or shell characters.
            const std::string command = std::string(env) + "strace -f -qq -o " + log +
                                        " -e trace=open,openat,read,close " + o.self + " worker decode filter " + tiny +
                                        " >/dev/null 2>&1";
            // One hostRead each; the stand-in kernel reads on to the count,
            // which at the end of a file takes a second system call.
            const std::string what = std::string("read system calls of fltInfo + fltLoad of a 16 × 16 P5 (one "
                                                 "hostRead each, at most two system calls each)") +
                                     (*env ? ", read-ahead off" : "");
            if (std::system(command.c_str()) == 0) {
                const int reads = readCalls(log, tiny);
                // The limit of 4 is two hostRead calls, one in fltInfo and one in fltLoad, at up
                // to two system calls each.
                md << "| " << what << " | " << reads << " | ≤ 4 | " << met(reads <= 4) << " |\n";
            } else {
                md << "| " << what << " | strace did not run | ≤ 4 | – |\n";
            }
        }
    }
    // Comes last because it needs the misses of both tables. Small images skip it.
    if (ok && !o.small) explain(md, o.self, o.dir, misses);
    if (!ok) return 1;
    if (o.out.empty()) {
        std::fputs(md.str().c_str(), stdout);
    } else {
        // An existing file is replaced. The text is written in one go at the end, so a benchmark
        // that fails leaves an earlier result as it was.
        std::ofstream(o.out) << md.str();
        std::fprintf(stderr, "pnmbench: tables in %s\n", o.out.c_str());
    }
    return 0;
}

} // namespace bench
