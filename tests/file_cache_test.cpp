// The block cache's entry points while no cache can run: starting fails and leaves it
// stopped, suspending a stopped cache does nothing, and files are registered and
// unregistered with their kind without ever being served by the cache.
#include <gtest/gtest.h>

#include <string>

#include "dbf_builder.h"
#include "platform/platform.h"
#include "xbase4.h"

namespace {

class CacheEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        d4init(&code);
        code.quiet = 1;
        dbf::write_file("c.dat", std::string(3000, 'c'));
    }
    dbf::ScratchDir dir;
    CODE4 code;
};

TEST_F(CacheEntryTest, StartFailsAndTheCacheStaysStopped) {
    EXPECT_EQ(d4opt_start(&code), -1);
    EXPECT_EQ(code.error_code, 0);  // no report: as a start that found no memory
    EXPECT_EQ(code.opt.slab_count, 0);
    EXPECT_EQ(code.opt.running, 0);
    EXPECT_EQ(d4opt_suspend(&code), 0);

    code.opt_block_len = 2048;
    code.buffer_len = 1024;
    EXPECT_EQ(d4opt_start(&code), -1);
    EXPECT_EQ(code.error_code, ERR4_PARM);
    code.error_code = 0;

    code.error_code = -10;
    EXPECT_EQ(d4opt_start(&code), -1);
    code.error_code = 0;
}

TEST_F(CacheEntryTest, RegisteringWhileStoppedRecordsTheKindOnly) {
    FILE4 shared, exclusive;
    ASSERT_EQ(file4open(&shared, &code, "c.dat", 0), 0);
    // Flag -1 caches only files no other program can change.
    EXPECT_EQ(file4optimize(&shared, -1, 1), 0);
    EXPECT_EQ(shared.opt_type, 0);
    EXPECT_EQ(code.opt.registered.count, 0);
    EXPECT_EQ(file4optimize(&shared, 1, 3), 0);
    EXPECT_EQ(shared.opt_type, 3);
    EXPECT_EQ(shared.in_cache, 0);
    EXPECT_EQ(shared.hash_offset, -1);
    EXPECT_EQ(code.opt.registered.count, 1);
    EXPECT_EQ(file4optimize(&shared, 1, 3), 0);  // once on the list
    EXPECT_EQ(code.opt.registered.count, 1);

    // Reads and writes still go straight to the disk.
    char buf[10];
    EXPECT_EQ(file4write(&shared, 2990, "0123456789", 10), 0);
    EXPECT_EQ(file4read_all(&shared, 2990, buf, 10), 0);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(file4len(&shared), 3000);
    EXPECT_EQ(file4close(&shared), 0);  // unregisters
    EXPECT_EQ(code.opt.registered.count, 0);

    code.exclusive = 1;
    ASSERT_EQ(file4open(&exclusive, &code, "c.dat", 0), 0);
    EXPECT_EQ(file4optimize(&exclusive, -1, 2), 0);
    EXPECT_EQ(exclusive.opt_type, 2);
    EXPECT_EQ(exclusive.write_opt, 1);       // optimize_write -1 on an exclusive file
    EXPECT_EQ(exclusive.writes_buffered, 0);  // not in effect: the cache is not serving it
    EXPECT_EQ(file4optimize(&exclusive, 0, 0), 0);
    EXPECT_EQ(exclusive.opt_type, 0);
    EXPECT_EQ(exclusive.write_opt, 0);
    EXPECT_EQ(code.opt.registered.count, 0);
    EXPECT_EQ(file4close(&exclusive), 0);
}

}  // namespace
