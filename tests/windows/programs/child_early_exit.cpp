// The early-exit program of the Linux tests, built for Windows: two lines (the second empty)
// and a last one without line end, in text mode, then status 3.
#include "../../fakes/child_early_exit.cpp"
