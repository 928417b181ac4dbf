// The prompter of the Linux tests, built for Windows. Its standard output is in text mode, as
// in Windows console programs generally: every line end it writes arrives as "\r\n".
#include "../../fakes/child_prompter.cpp"
