// Rebuilding a table's indexes from the table file.

#include "xbase4.h"

int16_t d4reindex(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4reindex()");

    int16_t rc = d4lock_all(data);
    if (rc) return rc;

    CODE4 *code = data->engine;
    const bool was_running = opt4running(code);
    if (was_running) d4opt_suspend(code);

    // This build rebuilds no index file: a table with an open index is refused rather
    // than left with an index that no longer matches its records.
    rc = 0;
    if (l4first(&data->indexes) != nullptr) {
        err4report(code, ERR4_NOT_INDEX_BUILD, "d4reindex()");
        rc = -1;
    }

    if (was_running) d4opt_start(code);
    return rc;
}
