// Console helpers for tests of the engine's error reports.
#pragma once

namespace dbf {

// The engine's report key waits read standard input: points it at /dev/null so that
// every wait returns at once, on a terminal too.
void keys_from_null();

// Sends standard output, where the engine writes its reports, to standard error, so
// that a death test can match a severe error's report. Call it first in the statement
// of EXPECT_EXIT / EXPECT_DEATH.
void reports_to_stderr();

}  // namespace dbf
