// A library that is no driver plug-in: it has no createTask.
extern "C" __attribute__((visibility("default"))) int runnerTestNothingHere() { return 0; }
