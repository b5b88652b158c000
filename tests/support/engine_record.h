// An engine record as a scoped object, for tests that are not EngineTest fixtures (header
// only): d4init with automatic index opening off, d4init_undo at the end of the scope.
//
//   dbf::Engine e;                      // reports shown
//   dbf::QuietEngine q;                 // reports quiet
//   DATA4 *data = d4open(&e.code, "t.dbf");
//
// Including this header points standard input at /dev/null when the program starts, so
// that the key wait after a report returns at once, on a terminal too.
#pragma once

#include "test_console.h"
#include "xbase4.h"

namespace dbf {

inline const bool keys_read_from_null = (keys_from_null(), true);

struct Engine {
    CODE4 code;
    Engine() {
        d4init(&code);
        code.autoOpen = 0;
    }
    ~Engine() {
        err4set(&code, 0);  // a test may end with an error recorded
        d4init_undo(&code);
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
};

struct QuietEngine : Engine {
    QuietEngine() { code.quiet = 1; }
};

}  // namespace dbf
