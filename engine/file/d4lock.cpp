// Table locks: record, append, whole-file and index locks of an open table, the tests of
// what this program holds, and their release, with the bookkeeping in DATA4.
#include "xbase4.h"

namespace {

bool engine_in_error(const DATA4 *data) {
    return data->engine->error_code < 0;
}

// Record numbers start at 1, so LOCK4_BASE itself is no record's byte; d4lock_append uses that
// byte. Record 5 is locked at LOCK4_BASE + 5.
int32_t lock4record_pos(int32_t rec) {
    return LOCK4_BASE + rec;
}

// Record numbers whose lock byte would lie beyond 32-bit positions cannot be locked.
bool lock4record_fits(int32_t rec) {
    // The base is subtracted from the limit instead of being added to rec, because the sum could
    // itself overflow.
    return rec <= INT32_MAX - LOCK4_BASE;
}

// Gives back file4lock's result unchanged, so callers can tell R4_LOCKED, which is worth a retry,
// from other failures.
int16_t lock4record(DATA4 *data, int32_t rec) {
    if (!lock4record_fits(rec)) return err4report(data->engine, ERR4_LOCK, data->file.name);
    return file4lock(&data->file, lock4record_pos(rec), 1);
}

// ---- the table's index files ----
// Locking and unlocking an index file (all its tag files) is the index layer's i4lock and
// i4unlock, which this build does not contain; nothing in it puts an index on
// DATA4.indexes, so the walks below meet none. An index found there anyway cannot be
// locked or released here: that is a broken invariant, never a lock silently skipped.

int16_t index4lock_one(LINK4 *index, const char *where) {
    (void)index;
    err4fatal(ERR4_INFO, where);
}

int16_t index4unlock_one(LINK4 *index, const char *where) {
    (void)index;
    err4fatal(ERR4_INFO, where);
}

// i4unlock of every index of the table; -1 when one failed.
int16_t index4unlock_all(DATA4 *data, const char *where) {
    int16_t result = 0;
    for (LINK4 *link = l4next(&data->indexes, nullptr); link != nullptr; link = l4next(&data->indexes, link))
        if (index4unlock_one(link, where) < 0) result = -1;
    return result;
}

}  // namespace

int16_t d4lock_test(DATA4 *data, int32_t rec) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4lock_test()");
    // A file lock or exclusive use covers every record, so the list is searched only when neither
    // holds.
    if (data->file_locked || data->file.is_exclusive) return 1;
    for (int16_t i = 0; i < data->num_locks; i++)
        if (data->locks[i] == rec) return 1;
    return 0;
}

int16_t d4lock_test_append(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4lock_test_append()");
    return (data->file_locked || data->append_locked || data->file.is_exclusive) ? 1 : 0;
}

int16_t d4lock_test_file(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4lock_test_file()");
    return (data->file_locked || data->file.is_exclusive) ? 1 : 0;
}

// Unlike the other tests, this one ignores file_locked: a whole-file lock does not cover the index
// files. A table without indexes counts as locked.
int16_t d4lock_test_index(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4lock_test_index()");
    if (data->file.is_exclusive) return 1;
    for (LINK4 *link = l4next(&data->indexes, nullptr); link != nullptr; link = l4next(&data->indexes, link))
        if (!((INDEX4 *)link)->locked) return 0;
    return 1;
}

int16_t d4lock(DATA4 *data, int32_t rec) {
    if (data == nullptr || rec < 1) err4fatal(ERR4_PARM, "d4lock()");
    if (engine_in_error(data)) return -1;
    // This test must come before the release below. With records 3 and 7 held as a group,
    // d4lock(7) returns here and keeps both, while d4lock(9) gives up both and then holds 9 alone.
    if (d4lock_test(data, rec)) return 0;

    // A table holds at most one record lock taken here.
    if (d4unlock_index(data) < 0 || d4unlock_records(data) < 0) return -1;

    // The earlier record locks are already gone here, so a failure leaves the table with no record
    // lock. num_locks is set only after success, because d4unlock_records releases whatever it
    // counts.
    int16_t rc = lock4record(data, rec);
    if (rc != 0) return rc;
    data->num_locks = 1;
    data->locks[0] = rec;
    return 0;
}

// Locks the whole group or none of it. Unlike d4lock, it does not look for records already held:
// they are released and taken again with the rest.
int16_t d4lock_group(DATA4 *data, const int32_t *recs, int16_t count) {
    if (data == nullptr || recs == nullptr || count < 0) err4fatal(ERR4_PARM, "d4lock_group()");
    // The numbers are checked before anything is released, so a bad one cannot cost the caller its
    // present locks.
    for (int16_t i = 0; i < count; i++)
        if (recs[i] < 1) err4fatal(ERR4_PARM, "d4lock_group()");
    if (engine_in_error(data)) return -1;
    if (d4lock_test_file(data)) return 0;

    if (d4unlock(data) < 0) return -1;

    CODE4 *code = data->engine;
    if (data->locks_max < count) {
        // The table is pointed back at the built-in single slot before the allocation. If that
        // fails, locks does not point at freed memory and locks_max still matches it. The slot is
        // part of DATA4 and must not be freed.
        if (data->locks != &data->lock_slot) mem4raw_free(data->locks);
        data->locks = &data->lock_slot;
        data->locks_max = 1;
        int32_t *table = (int32_t *)mem4alloc_report(code, (uint32_t)count * sizeof(int32_t));
        if (table == nullptr) return ERR4_MEMORY;
        data->locks = table;
        data->locks_max = count;
    }

    const int16_t saved_attempts = code->lock_attempts;
    // This counts waits, not tries: 2 gives up to three passes with two waits between them, 0
    // gives one pass, and a negative value is never counted down, so the loop goes on while the
    // result is R4_LOCKED.
    int16_t attempts = saved_attempts;
    // Waiting is done by this loop, between passes, not inside file4lock while part of the group
    // is held. Each way out of the loop must put the saved value back.
    code->lock_attempts = 1;
    for (;;) {
        int16_t rc = 0;
        data->num_locks = 0;
        for (int16_t i = 0; i < count; i++) {
            rc = lock4record(data, recs[i]);
            if (rc != 0) break;
            // The count grows with each lock taken, so a failed pass releases just those. For
            // records 5, 9 and 12 with 9 locked elsewhere, num_locks is 1 and only 5 is given
            // back.
            data->locks[data->num_locks++] = recs[i];
        }
        if (rc == 0) {
            code->lock_attempts = saved_attempts;
            return 0;
        }
        // The partial group is released before the wait; otherwise two programs could each hold
        // records the other needs and neither would finish.
        d4unlock_records(data);
        if (rc != R4_LOCKED || attempts == 0) {
            code->lock_attempts = saved_attempts;
            return rc;
        }
        u4wait_second();
        if (attempts > 0) attempts--;
    }
}

int16_t d4lock_append(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4lock_append()");
    if (engine_in_error(data)) return -1;
    if (d4lock_test_append(data)) return 0;

    if (d4unlock_records(data) < 0) return -1;
    int16_t rc = file4lock(&data->file, LOCK4_BASE, 1);
    if (rc == 0) data->append_locked = 1;
    return rc;
}

int16_t d4lock_file(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4lock_file()");
    if (engine_in_error(data)) return -1;
    if (d4lock_test_file(data)) return 0;

    // Pending changes are written and the table's own smaller locks released first, since the
    // range locked next starts at the append byte and runs over record bytes.
    if (d4unlock(data) != 0) return -1;
    int16_t rc = file4lock(&data->file, LOCK4_BASE, LOCK4_SPAN);
    if (rc != 0) return rc;
    data->file_locked = 1;
    // Nothing cached before the lock may be used.
    file4refresh(&data->file);
    return 0;
}

int16_t d4lock_index(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4lock_index():");
    if (engine_in_error(data)) return -1;

    CODE4 *code = data->engine;
    const int16_t saved_attempts = code->lock_attempts;
    int16_t attempts = saved_attempts;
    code->lock_attempts = 1;
    int16_t rc;
    for (;;) {
        rc = 0;
        for (LINK4 *link = l4next(&data->indexes, nullptr); link != nullptr; link = l4next(&data->indexes, link)) {
            rc = index4lock_one(link, "d4lock_index():");
            if (rc != 0) break;
        }
        if (rc != R4_LOCKED) break;
        // As in d4lock_group, the indexes locked so far are released before waiting.
        if (index4unlock_all(data, "d4lock_index():") < 0) rc = -1;
        if (attempts == 0 || rc == -1) break;
        if (attempts > 0) attempts--;
        u4wait_second();
    }
    code->lock_attempts = saved_attempts;
    return engine_in_error(data) ? -1 : rc;
}

int16_t d4lock_all(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4lock_all()");
    if (engine_in_error(data)) return -1;
    int16_t rc = d4lock_file(data);
    if (rc == 0) rc = d4lock_index(data);
    // A table lock without its index locks is not kept: d4unlock drops both, while rc still tells
    // why the step failed.
    if (rc != 0) d4unlock(data);
    return rc;
}

int16_t d4unlock(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4unlock()");
    // Changes are written while the locks still protect them. If that fails, the locks stay; a
    // positive result does not stop the release and is passed on to the caller.
    int16_t rc = d4update(data);
    if (rc < 0) return -1;
    d4unlock_data(data);
    d4unlock_index(data);
    return engine_in_error(data) ? -1 : rc;
}

int16_t d4unlock_data(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4unlock_data()");
    // The three releases do not depend on each other, so a failure in one does not keep the next
    // from being tried. Pending changes are not written here; d4unlock does that beforehand.
    d4unlock_file(data);
    d4unlock_append(data);
    d4unlock_records(data);
    return engine_in_error(data) ? -1 : 0;
}

int16_t d4unlock_file(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4unlock_file()");
    if (data->file_locked) {
        // On failure file_locked stays set, so d4lock_test_file goes on reporting the lock as
        // held.
        if (file4unlock(&data->file, LOCK4_BASE, LOCK4_SPAN) < 0) return -1;
        data->rec_num_old = -1;
        data->old_valid = 0;
        data->file_locked = 0;
        data->num_recs = -1;  // the count must be read from the header again
    }
    return engine_in_error(data) ? -1 : 0;
}

int16_t d4unlock_append(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4unlock_append()");
    if (data->append_locked) {
        if (file4unlock(&data->file, LOCK4_BASE, 1) < 0) return -1;
        data->append_locked = 0;
        // Without the append lock other programs can add records, so the remembered count is
        // dropped here too.
        data->num_recs = -1;
    }
    return engine_in_error(data) ? -1 : 0;
}

int16_t d4unlock_records(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4unlock_records()");
    // Cleared even when no record lock is held, because the loop below may not run at all.
    data->rec_num_old = -1;
    data->old_valid = 0;
    // Newest lock first; a lock that cannot be released stays counted.
    while (data->num_locks > 0) {
        int32_t rec = data->locks[data->num_locks - 1];
        // A number that does not fit has no lock byte, so it is only taken off the count.
        if (lock4record_fits(rec) && file4unlock(&data->file, lock4record_pos(rec), 1) < 0) return -1;
        data->num_locks--;
    }
    return engine_in_error(data) ? -1 : 0;
}

int16_t d4unlock_index(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4unlock_index()");
    int16_t rc = index4unlock_all(data, "d4unlock_index()");
    return (rc < 0 || engine_in_error(data)) ? -1 : 0;
}

int16_t d4unlock_files(CODE4 *code) {
    if (code == nullptr) err4fatal(ERR4_PARM, "d4unlock_files()");
    int16_t result = 0;
    // A table that fails does not stop the walk. Positive results from d4unlock are not passed on:
    // the caller gets 0 or -1.
    for (LINK4 *link = l4next(&code->data_list, nullptr); link != nullptr; link = l4next(&code->data_list, link))
        if (d4unlock((DATA4 *)link) < 0) result = -1;
    return (result < 0 || code->error_code < 0) ? -1 : result;
}
