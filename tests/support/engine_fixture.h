// A GoogleTest fixture for engine tests (header only; test programs have engine/ on their
// include path): a fresh scratch directory, entered, and an initialised engine record with
// reports quiet and automatic index opening off.
#pragma once

#include <gtest/gtest.h>

#include "dbf_builder.h"
#include "platform/platform.h"
#include "test_console.h"
#include "xbase4.h"

namespace dbf {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys_from_null();
        d4init(&code);
        code.autoOpen = 0;
        code.quiet = 1;
    }
    void TearDown() override {
        p4fault_clear();  // a failed test may leave a fault pending
        err4set(&code, 0);
        d4init_undo(&code);
    }

    ScratchDir dir;
    CODE4 code;
};

}  // namespace dbf
