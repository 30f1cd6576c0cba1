// Loads like a deliverable but exports none of the entry points.
extern "C" __attribute__((visibility("default"))) int orvhostNotALimiter() { return 0; }
