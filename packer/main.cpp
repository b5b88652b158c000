// tessarune-pack: the maintenance run over the game's tables in the current directory.
//
// It deletes every index file ("*.ndx"), packs eight tables (their deleted records are
// removed for good) and empties the messages table, printing one line per step. The
// tables stay open, with the locks that pack and zap took, until the process ends.

#include <iostream>
#include <string>

#include "platform/platform.h"
#include "xbase4.h"

namespace {

// The engine settings shared by every step. It lives for the whole process and is set
// up before main runs; it is never shut down: the operating system closes the tables'
// files when the process ends, after pack and zap have written everything themselves.
struct Engine {
    CODE4 code;
    Engine() { d4init(&code); }
};
Engine engine;

const char *const packed_tables[] = {"players", "items", "world", "traps",
                                     "converse", "exits", "spells", "talk"};
const char *const emptied_table = "messages";

void remove_index_files() {
    std::cout << "Removing index files: ";
    P4FIND find;
    if (p4find_first(&find, "*.ndx") == P4_OK) {
        do {
            std::cout << ".";
            p4remove(find.name);
        } while (p4find_next(&find) == P4_OK);
    }
    p4find_close(&find);
    std::cout << std::endl;
}

// One step's line: the label and the table's name, then the step run on the opened
// table, or a note that the table's file is missing.
//
// The open's result is not examined: a failed open has been reported by the engine (or
// an earlier error is still recorded), and pack or zap then end the run on the missing
// table with their own severe report.
void table_step(const char *label, const char *name, void (*step)(DATA4 *data)) {
    std::cout << label << name << " ";
    const std::string file = std::string(name) + ".dbf";
    if (p4exists(file.c_str()))
        step(d4open(&engine.code, file.c_str()));
    else
        std::cout << "DOES NOT EXIST!";
    std::cout << std::endl;
}

void pack_table(const char *name) {
    table_step("Packing: ", name, [](DATA4 *data) { d4pack(data); });
}

void empty_table(const char *name) {
    table_step("Emptying: ", name, [](DATA4 *data) { d4zap(data, 1L, 2000000000L); });
}

}  // namespace

int main() {
    engine.code.autoOpen = 0;

    // On a terminal every text shows at once; redirected, the texts reach the file at
    // each line end.
    if (p4stdout_is_terminal()) std::cout << std::unitbuf;

    std::cout << "Tessarune table packer" << std::endl;
    std::cout << "----------------------------------------------------------------" << std::endl;

    remove_index_files();
    for (const char *name : packed_tables) pack_table(name);
    empty_table(emptied_table);
    return 0;
}
