// The engine's open tables: closing them all and finding one by its alias.
#include <cstring>

#include "xbase4.h"

// Walks the engine's data_list, either to close every table or to find one by its alias.
// d4close_all goes on after a failed close and returns -1 if a close failed or error_code is
// negative at the end, even from an earlier error.
int16_t d4close_all(CODE4 *code) {
    if (code == nullptr) err4fatal(ERR4_PARM, "d4close_all()");
    int16_t result = 0;
    LINK4 *link = l4next(&code->data_list, nullptr);
    while (link != nullptr) {
        // Fetched before the close, so the walk does not read the link once its table is closed.
        LINK4 *following = l4next(&code->data_list, link);
        if (d4close(reinterpret_cast<DATA4 *>(link)) < 0) result = -1;
        link = following;
    }
    if (code->error_code < 0) result = -1;
    return result;
}

DATA4 *d4data(CODE4 *code, const char *alias) {
    if (code == nullptr || alias == nullptr) err4fatal(ERR4_PARM, "d4data()");
    char wanted[12];
    u4ncpy(wanted, alias, sizeof(wanted));
    // Only the wanted name is uppercased; stored aliases are compared as they are.
    c4to_upper(wanted);
    const size_t wanted_len = std::strlen(wanted);

    DATA4 *found = nullptr;
    for (LINK4 *link = l4next(&code->data_list, nullptr); link != nullptr;
         link = l4next(&code->data_list, link)) {
        DATA4 *data = reinterpret_cast<DATA4 *>(link);
        // The alias is held in a fixed array; never read past it.
        const void *end = std::memchr(data->alias, 0, sizeof(data->alias));
        const size_t len = end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - data->alias)
                                          : sizeof(data->alias);
        if (len != wanted_len || std::memcmp(data->alias, wanted, len) != 0) continue;
        // The walk goes on after a match to catch a second table with the same alias.
        if (found != nullptr) err4fatal(ERR4_INFO, "Duplicate Alias");
        found = data;
    }
    return found;
}
