// A global object whose constructor must run, linked into a copy of the
// filter DLL: the DLL has no C runtime start-up to run it, so the ABI check
// must reject that copy.
namespace {
volatile int seed = 7;
struct Seeded {
    int value;
    Seeded() : value(seed) {}
};
} // namespace
Seeded seeded;
