// make_sample_data DIR: writes a sample Tessarune game directory into DIR (created when
// missing): the nine tables players, items, world, traps, converse, exits, spells, talk
// and messages, with a few hundred records each, some of them marked deleted, character,
// numeric, date, logical and memo fields, and index files for three of the tables.
//
// The data is the same on every run (fixed seed). Some tables carry the upper-case names
// an old DOS program leaves behind (PLAYERS.DBF), others lower-case names.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dbf_builder.h"

namespace fs = std::filesystem;

namespace {

// Each random choice draws from this one generator, so the data depends on the order of the draws
// as well as on the seed. Adding, dropping or moving a single pick changes the values drawn after
// it, including those in later tables.
std::mt19937 rng(19950615u);

// Both ends are included, so pick(1, 6) can return 1 and 6.
int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// N is deduced from the array, so a list can grow without a separate count to update. The highest
// index is N - 1 because the integer pick includes its upper bound.
template <size_t N>
const char *pick(const char *const (&names)[N]) {
    return names[size_t(pick(0, int(N) - 1))];
}

// Draws from 1 to 100, so 0 is false for every draw and 100 is true for every draw. A draw is made
// even in those two cases.
bool chance(int percent) { return pick(1, 100) <= percent; }

// Gives the eight digits that fill a D field of width 8: 1995, 6, 5 becomes 19950605.
std::string date_text(int year, int month, int day) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d%02d%02d", year, month, day);
    return b;
}

// Days stop at 28 so that each month, February included, yields a real date.
std::string random_date() { return date_text(pick(1988, 1996), pick(1, 12), pick(1, 28)); }

std::string logical() { return chance(50) ? "T" : "F"; }

// Keeps trailing zeros, so 1234.5 with 2 decimals becomes 1234.50 and the text has as many
// decimals as its field declares.
std::string number(double value, int decimals) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, value);
    return b;
}

// Names are picked by position, so inserting or reordering entries here or in the lists below
// changes the generated data. The longest pairing, Kestrel the Wanderer, has 20 characters and
// fits the 24-wide fields that hold persons.
const char *const first_names[] = {"Aldric", "Brenna", "Cador", "Dunya", "Eamon", "Fiora", "Gavric",
                                   "Hesper", "Ilsa", "Jorund", "Kestrel", "Lioren", "Maelis", "Norrin",
                                   "Orla", "Pell", "Quenna", "Rudric", "Sabine", "Torvald"};
const char *const epithets[] = {"the Bold", "of Ashfen", "Quickhand", "the Grey", "Stormborn",
                                "of the Vale", "Ironside", "the Wanderer", "Duskwalker", "the Wise"};
const char *const classes[] = {"WARRIOR", "MAGE", "THIEF", "PRIEST", "RANGER", "BARD"};
const char *const item_kinds[] = {"Sword", "Dagger", "Shield", "Helm", "Ring", "Amulet", "Potion",
                                  "Scroll", "Lantern", "Rope", "Key", "Boots", "Cloak", "Staff"};
const char *const item_qualities[] = {"Rusty", "Fine", "Ancient", "Cursed", "Gleaming", "Plain",
                                      "Runed", "Broken", "Elven", "Dwarven"};
const char *const places[] = {"Hall", "Cellar", "Tower", "Crypt", "Garden", "Library", "Forge",
                              "Chapel", "Bridge", "Cave", "Market", "Gatehouse", "Well", "Throne Room"};
const char *const regions[] = {"North", "South", "East", "West", "Upper", "Lower", "Old", "Sunken"};
const char *const trap_kinds[] = {"PIT", "DART", "GAS", "BLADE", "FIRE", "NET", "BOULDER"};
const char *const directions[] = {"NORTH", "SOUTH", "EAST", "WEST", "UP", "DOWN"};
const char *const schools[] = {"FIRE", "FROST", "STORM", "HEALING", "SHADOW", "WARDING"};
const char *const spell_adjectives[] = {"Lesser", "Greater", "Swift", "Burning", "Silent", "Binding",
                                        "Radiant", "Hollow"};
const char *const spell_words[] = {"Bolt", "Ward", "Mend", "Veil", "Storm", "Spark", "Shroud",
                                   "Light", "Chain", "Sight"};
const char *const topics[] = {"the old king", "the missing caravan", "the tower", "prices",
                              "the weather", "a rumour", "the crypt", "the harvest", "a debt"};
const char *const moods[] = {"FRIENDLY", "WARY", "HOSTILE", "CURIOUS", "BORED", "AFRAID"};
const char *const sentences[] = {
    "The road north has been closed since the floods.",
    "I would not go down to the crypt after dark, friend.",
    "They say the tower keeper still lights the lamp every night.",
    "Bring me three wolf pelts and I will see what I can do.",
    "Prices have doubled since the caravan went missing.",
    "My grandfather fought at the bridge, you know.",
    "Keep your voice down. The guards are listening.",
    "There is a door in the cellar that nobody has opened in years.",
    "The harvest was poor, and the lord still wants his share.",
    "If you find my ring, there is a reward in it for you.",
};

// Two names picked in this order, joined by a blank. The picks are separate statements:
// the operands of + may be evaluated in either order, and the data must not depend on
// the compiler.
template <size_t N, size_t M>
std::string two_words(const char *const (&firsts)[N], const char *const (&seconds)[M]) {
    std::string text = pick(firsts);
    text += " ";
    text += pick(seconds);
    return text;
}

std::string person() { return two_words(first_names, epithets); }

// A memo text of a few lines; now and then a long one that spans several memo blocks.
std::string memo_text() {
    std::string text;
    // With sentences of 46 to 62 characters, five lines come to at most 318 characters, while
    // fifteen lines come to at least 718, more than one 512-byte block.
    int lines = chance(10) ? pick(15, 40) : pick(1, 5);
    for (int i = 0; i < lines; ++i) {
        // The line break goes before each line but the first, so the text doesn't end with one.
        if (i) text += "\r\n";
        text += pick(sentences);
    }
    return text;
}

// ---- index files ------------------------------------------------------------------------

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    // Low byte first: 504 is stored as F8 01. The caller must make sure that the buffer reaches
    // past at + 1.
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Same byte order as put16, over four bytes, and likewise without a bounds check.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Writes a character index over one field of the table, as a densely packed B+ tree:
// leaves first, each branch after the nodes below it, the root last.
void write_index(const std::string &path, const dbf::TableSpec &t, size_t field, const std::string &expr) {
    const int key_len = t.fields[field].len;
    // The key is padded to a multiple of 4 and preceded by 8 bytes for child block and record
    // number. A 24-byte key gives 32, a 30-byte key gives 32 + 8 = 40.
    const int entry_len = (key_len + 3) / 4 * 4 + 8;
    // 504 is the 512-byte block less 4 bytes for the key count and 4 for the extra child at the
    // end of a branch. Entries of 32 bytes give 15 keys, entries of 40 give 12.
    const int max_keys = 504 / entry_len;

    // Serves both node kinds: leaf entries have a record number and child 0, branch entries have a
    // child block and record number 0.
    struct Entry {
        std::string key;
        uint32_t recno;
        uint32_t child;
    };
    std::vector<Entry> keys;
    for (size_t r = 0; r < t.records.size(); ++r) {
        // A record may list fewer values than the table has fields; a missing one is indexed as
        // blanks.
        std::string key = field < t.records[r].values.size() ? t.records[r].values[field] : "";
        // Pads or cuts each key to exactly key_len, which keeps the copy into the block within its
        // entry.
        key.resize(size_t(key_len), ' ');
        // Record numbers start at 1. Records marked deleted are indexed too, since the flag isn't
        // looked at here.
        keys.push_back({key, uint32_t(r + 1), 0});
    }
    // Equal keys are certain in practice: 450 items share only 140 possible names. The stable sort
    // keeps such entries in record number order.
    std::stable_sort(keys.begin(), keys.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });

    // Block 0 is reserved for the header, which can be filled in only once the root's block number
    // is known. The first leaf therefore becomes block 1.
    std::vector<uint8_t> file(512, 0);
    // Appends one node to the file and returns its block number, which the level above stores as
    // its child pointer.
    auto write_node = [&](const std::vector<Entry> &entries, bool branch) {
        std::vector<uint8_t> block(512, 0);
        // A branch with n + 1 children has n keys, and only the keys are counted.
        const size_t n = branch ? entries.size() - 1 : entries.size();
        put16(block, 0, uint32_t(n));
        for (size_t i = 0; i < entries.size(); ++i) {
            size_t at = 4 + i * size_t(entry_len);
            put32(block, at, entries[i].child);
            if (branch && i == n) break;  // the last child carries no key
            put32(block, at + 4, entries[i].recno);
            std::copy(entries[i].key.begin(), entries[i].key.end(), block.begin() + long(at + 8));
        }
        file.insert(file.end(), block.begin(), block.end());
        return uint32_t(file.size() / 512 - 1);
    };

    // Leaves of max_keys keys; each level above groups up to max_keys + 1 children.
    std::vector<Entry> level;
    // The i == 0 test lets an empty table still produce one empty leaf, so there is a root to
    // point to.
    for (size_t i = 0; i < keys.size() || i == 0; i += size_t(max_keys)) {
        std::vector<Entry> leaf(keys.begin() + long(std::min(i, keys.size())),
                                keys.begin() + long(std::min(i + size_t(max_keys), keys.size())));
        uint32_t block = write_node(leaf, false);
        // Each node is passed up with its highest key, which becomes the separator in its parent.
        level.push_back({leaf.empty() ? std::string(size_t(key_len), ' ') : leaf.back().key, 0, block});
    }
    // For 320 players there are 22 leaves in blocks 1 to 22, then two branches of 16 and 6
    // children in blocks 23 and 24, then the root in block 25. A single leaf skips this loop and
    // is itself the root.
    while (level.size() > 1) {
        std::vector<Entry> up;
        for (size_t i = 0; i < level.size(); i += size_t(max_keys) + 1) {
            std::vector<Entry> node(level.begin() + long(i),
                                    level.begin() + long(std::min(i + size_t(max_keys) + 1, level.size())));
            uint32_t block = write_node(node, true);
            // The last child's key is left out of the node just written but isn't lost: it stands
            // for the whole node one level up.
            up.push_back({node.back().key, 0, block});
        }
        level = up;
    }

    put32(file, 0, level[0].child);                // root
    // Counts the header block as well, so it must follow the last write_node call. The 320 players
    // give 26.
    put32(file, 4, uint32_t(file.size() / 512));   // eof
    file[9] = 'C';
    put16(file, 12, uint32_t(key_len));
    put16(file, 14, uint32_t(max_keys));
    put16(file, 16, 0);
    put16(file, 18, uint32_t(entry_len));
    put16(file, 22, 0);
    // The expression starts at offset 24 and is followed by one blank. Up to 219 characters stay
    // clear of the counter at offset 244.
    std::copy(expr.begin(), expr.end(), file.begin() + 24);
    file[24 + expr.size()] = ' ';
    put32(file, 244, 1);  // version counter
    dbf::write_file(path, file);
}

// ---- the tables -------------------------------------------------------------------------

dbf::TableSpec table(const std::string &file, std::vector<dbf::FieldSpec> fields) {
    dbf::TableSpec t;
    t.file = file;
    t.fields = std::move(fields);
    return t;
}

// Marks about percent % of the records as deleted, at random places.
void delete_some(dbf::TableSpec &t, int percent) {
    // Each record gets its own draw, so the real share varies around the percentage. Only the flag
    // is set; the values stay. The records must exist before this call.
    for (dbf::RecordSpec &r : t.records) r.deleted = chance(percent);
}

dbf::TableSpec players(const std::string &dir) {
    dbf::TableSpec t = table(dir + "/PLAYERS.DBF",
                     {{"NAME", 'C', 24}, {"CLASS", 'C', 10}, {"LEVEL", 'N', 3}, {"GOLD", 'N', 9, 2},
                      {"BORN", 'D', 8}, {"ALIVE", 'L', 1}});
    // Values must follow the order of the field list. Gold is drawn in hundredths, so the largest
    // value, 99999.99, takes 8 of its 9 places.
    for (int i = 0; i < 320; ++i)
        t.records.push_back({{person(), pick(classes), std::to_string(pick(1, 40)),
                              number(pick(0, 9999999) / 100.0, 2), random_date(), logical()}});
    delete_some(t, 12);
    return t;
}

dbf::TableSpec items(const std::string &dir) {
    dbf::TableSpec t = table(dir + "/items.dbf",
                     {{"ITEM", 'C', 24}, {"WEIGHT", 'N', 6, 1}, {"VALUE", 'N', 7}, {"MAGIC", 'L', 1},
                      {"OWNER", 'C', 24}, {"FOUND", 'D', 8}});
    // About 70 percent of the items have no owner and about 20 percent no date, which gives blank
    // character and date fields.
    for (int i = 0; i < 450; ++i)
        t.records.push_back({{two_words(item_qualities, item_kinds),
                              number(pick(1, 2500) / 10.0, 1), std::to_string(pick(1, 500000)), logical(),
                              chance(30) ? person() : "", chance(20) ? "" : random_date()}});
    delete_some(t, 20);
    return t;
}

dbf::TableSpec world(const std::string &dir) {
    dbf::TableSpec t = table(dir + "/WORLD.DBF",
                     {{"ROOM", 'N', 5}, {"NAME", 'C', 30}, {"X", 'N', 4}, {"Y", 'N', 4}, {"LIGHT", 'L', 1},
                      {"VISITED", 'D', 8}});
    // Rooms are numbered 1 to 400 in record order. The traps and exits tables pick room numbers
    // from that range, so a change to this count must be carried over there.
    for (int i = 0; i < 400; ++i)
        t.records.push_back({{std::to_string(i + 1), two_words(regions, places),
                              std::to_string(pick(-200, 200)), std::to_string(pick(-200, 200)), logical(),
                              chance(40) ? random_date() : ""}});
    delete_some(t, 5);
    return t;
}

dbf::TableSpec traps(const std::string &dir) {
    dbf::TableSpec t = table(dir + "/traps.dbf",
                     {{"ROOM", 'N', 5}, {"KIND", 'C', 12}, {"DAMAGE", 'N', 3}, {"ARMED", 'L', 1}});
    // Rooms are drawn independently, so one room can have several traps, and a trap can refer to a
    // room marked deleted.
    for (int i = 0; i < 200; ++i)
        t.records.push_back({{std::to_string(pick(1, 400)), pick(trap_kinds), std::to_string(pick(1, 60)), logical()}});
    delete_some(t, 25);
    return t;
}

dbf::TableSpec converse(const std::string &dir) {
    dbf::TableSpec t = table(dir + "/CONVERSE.DBF",
                     {{"SPEAKER", 'C', 24}, {"TOPIC", 'C', 24}, {"TEXT", 'M', 10}, {"SAID", 'D', 8}});
    // About one record in ten has an empty memo.
    for (int i = 0; i < 300; ++i)
        t.records.push_back({{person(), pick(topics), chance(90) ? memo_text() : "", random_date()}});
    delete_some(t, 15);
    return t;
}

dbf::TableSpec exits(const std::string &dir) {
    dbf::TableSpec t = table(dir + "/exits.dbf",
                     {{"FROM", 'N', 5}, {"TO", 'N', 5}, {"DIR", 'C', 5}, {"LOCKED", 'L', 1}});
    // The two ends are drawn separately: an exit may lead back to its own room, and a way back
    // isn't guaranteed.
    for (int i = 0; i < 600; ++i)
        t.records.push_back({{std::to_string(pick(1, 400)), std::to_string(pick(1, 400)), pick(directions),
                              chance(15) ? "T" : "F"}});
    delete_some(t, 10);
    return t;
}

dbf::TableSpec spells(const std::string &dir) {
    dbf::TableSpec t = table(dir + "/spells.dbf",
                     {{"SPELL", 'C', 20}, {"MANA", 'N', 3}, {"SCHOOL", 'C', 10}, {"LEARNED", 'D', 8}});
    for (int i = 0; i < 150; ++i)
        t.records.push_back({{two_words(spell_adjectives, spell_words),
                              std::to_string(pick(1, 120)), pick(schools), random_date()}});
    delete_some(t, 8);
    return t;
}

dbf::TableSpec talk(const std::string &dir) {
    dbf::TableSpec t = table(dir + "/TALK.DBF",
                     {{"NPC", 'C', 24}, {"MOOD", 'C', 10}, {"LINES", 'M', 10}, {"HEARD", 'L', 1}});
    for (int i = 0; i < 250; ++i)
        t.records.push_back({{person(), pick(moods), chance(85) ? memo_text() : "", logical()}});
    delete_some(t, 18);
    return t;
}

dbf::TableSpec messages(const std::string &dir) {
    dbf::TableSpec t = table(dir + "/messages.dbf",
                     {{"SENT", 'D', 8}, {"SENDER", 'C', 24}, {"BODY", 'C', 60}, {"READ", 'L', 1}});
    // The sentence goes into a character field, so this table has no memo field.
    for (int i = 0; i < 180; ++i) t.records.push_back({{random_date(), person(), pick(sentences), logical()}});
    delete_some(t, 30);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code ec;
    // The error code version reports failure without throwing. The result is judged by the
    // directory test that follows, which also accepts a directory that was already there.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        std::fprintf(stderr, "%s: cannot create directory %s\n", argv[0], dir.c_str());
        return 1;
    }

    try {
        // A braced list is evaluated from left to right, which fixes the order in which the tables
        // draw from the generator. All nine are built in memory before the first is written.
        const dbf::TableSpec tables[] = {players(dir), items(dir),  world(dir),  traps(dir),   converse(dir),
                                         exits(dir),   spells(dir), talk(dir),   messages(dir)};
        for (const dbf::TableSpec &t : tables) {
            dbf::write_table(t);
            size_t deleted = size_t(std::count_if(t.records.begin(), t.records.end(),
                                                  [](const dbf::RecordSpec &r) { return r.deleted; }));
            std::printf("%-14s %4zu records, %3zu deleted\n", fs::path(t.file).filename().c_str(),
                        t.records.size(), deleted);
        }
        // The indexes rely on positions in the array above and on field positions: NAME is field 0
        // of players but field 1 of world, after ROOM. The expression text must name the same
        // field.
        write_index(dir + "/PLAYERS.NDX", tables[0], 0, "NAME");
        write_index(dir + "/items.ndx", tables[1], 0, "ITEM");
        write_index(dir + "/WORLD.NDX", tables[2], 1, "NAME");
        std::printf("PLAYERS.NDX, items.ndx, WORLD.NDX\n");
    } catch (const std::exception &e) {
        // Files written before the failure are left in the directory.
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
