// Console helpers for tests of the engine's error reports.
#pragma once

#include <string>

namespace dbf {

// The engine's report key waits read standard input: points it at /dev/null so that
// every wait returns at once, on a terminal too.
void keys_from_null();

// Sends standard output, where the engine writes its reports, to standard error, so
// that a death test can match a severe error's report. Call it first in the statement
// of EXPECT_EXIT / EXPECT_DEATH.
void reports_to_stderr();

// Sends what the engine writes to descriptor 1 into a file, with descriptor 0 on
// /dev/null so that the key wait after a report returns at once, until finish() (or the
// end of the scope) puts both back.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture() { finish(); }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // Everything written since the capture began (the same text on later calls).
    std::string finish();

private:
    int fd_ = -1, saved_out_ = -1, saved_in_ = -1;
    std::string text_;
};

}  // namespace dbf
