// Error reporting: the error table, console reports, severe errors and the error state.
#include <cstring>

#include "platform/platform.h"
#include "xbase4/core.h"

// Turns error codes into console text and keeps the latest reported one in CODE4. err4report
// passes through err4report3, which stores the code, prints and returns to the caller, while
// err4fatal prints and ends the program without needing a CODE4. Both get the message for a code
// from this table through err4text. The table ends at the row with a null message, so new rows
// belong before it.
const ERR4DATA err4table[] = {
    {ERR4_CLOSE, "Closing File"},
    {ERR4_CREATE, "Creating File"},
    {ERR4_LENGTH, "Determining File Length"},
    {ERR4_LENGTH_SET, "Setting File Length"},
    {ERR4_LOCK, "Locking File"},
    {ERR4_OPEN, "Opening File"},
    {ERR4_READ, "Reading File"},
    {ERR4_REMOVE, "Removing File"},
    {ERR4_RENAME, "Renaming File"},
    {ERR4_SEEK, "Seeking to File Position"},
    {ERR4_UNLOCK, "Unlocking File"},
    {ERR4_WRITE, "Writing to File"},
    {ERR4_DATA, "File is not a Data File"},
    {ERR4_FIELD_NAME, "Unrecognized Field Name"},
    {ERR4_FIELD_TYPE, "Unrecognized Field Type"},
    {ERR4_RECORD_LEN, "Record Length is too Large"},
    {ERR4_ENTRY, "Tag Entry Missing"},
    {ERR4_INDEX, "Not a Correct Index File"},
    {ERR4_TAG_NAME, "Tag Name not Found"},
    {ERR4_UNIQUE, "Unique Key Error"},
    {ERR4_COMMA_EXPECTED, "Comma or Bracket Expected"},
    {ERR4_COMPLETE, "Expression not Complete"},
    {ERR4_DATA_NAME, "Data File Name not Located"},
    {ERR4_LENGTH_ERR, "IIF() Needs Parameters of Same Length"},
    {ERR4_NOT_CONSTANT, "SUBSTR() and STR() need Constant Parameters"},
    {ERR4_NUM_PARMS, "Number of Parameters is Wrong"},
    {ERR4_OVERFLOW, "Overflow while Evaluating Expression"},
    {ERR4_RIGHT_MISSING, "Right Bracket Missing"},
    {ERR4_TYPE_SUB, "Sub-expression Type is Wrong"},
    {ERR4_UNREC_FUNCTION, "Unrecognized Function"},
    {ERR4_UNREC_OPERATOR, "Unrecognized Operator"},
    {ERR4_UNREC_VALUE, "Unrecognized Value"},
    {ERR4_UNTERMINATED, "Unterminated String"},
    {ERR4_OPT, "Optimization Error"},
    {ERR4_OPT_SUSPEND, "Optimization Removal Failure"},
    {ERR4_OPT_FLUSH, "Optimization File Flushing Failure"},
    {ERR4_RELATE, "Matching Slave Record Not Located"},
    {ERR4_RELATION, "Relation Error"},
    {ERR4_REPORT, "Report Error"},
    {ERR4_INFO, "Unexpected Information"},
    {ERR4_MEMORY, "Out of Memory"},
    {ERR4_PARM, "Unexpected Parameter"},
    {ERR4_RESULT, "Unexpected Result"},
    {ERR4_NOT_INDEX_BUILD, "Function unsupported: library compiled with S4OFF_INDEX"},
    {ERR4_NOT_MEMO_BUILD, "Function unsupported: library compiled with S4OFF_MEMO"},
    {ERR4_NOT_RENAME_BUILD, "Function unsupported: library compiled with S4NO_RENAME"},
    {ERR4_NOT_WRITE_BUILD, "Function unsupported: library compiled with S4OFF_WRITE"},
    {0, nullptr},
};

// Searches row by row up to the null message; an unknown code gives null, which err4out_number
// treats as no text.
const char *err4text(int16_t err_code) {
    for (const ERR4DATA *row = err4table; row->message != nullptr; ++row)
        if (row->code == err_code) return row->message;
    return nullptr;
}

void err4out(const char *text) {
    if (text == nullptr) return;
    p4console_write(text, std::strlen(text));
}

void err4out_number(int16_t err_code) {
    // Six characters hold the longest 16-bit value, -32768. The field is written by its size, so
    // no terminator is needed.
    char number[6];
    c4long_to_str(err_code, number, 6);
    p4console_write(number, sizeof(number));
    const char *message = err4text(err_code);
    if (message != nullptr) {
        err4out("\r\n");
        err4out(message);
    }
}

int16_t err4report3(CODE4 *code, int16_t err_code, const char *t1, const char *t2, const char *t3) {
    if (code == nullptr) err4fatal(ERR4_PARM, "err4report3()");
    // Stored before the quiet test, so a silent engine still shows the error to err4code and
    // err4exit_if_error.
    code->error_code = err_code;
    if (code->quiet) return err_code;
    err4out("\r\n\r\nError Number");
    err4out_number(err_code);
    const char *texts[3] = {t1, t2, t3};
    for (const char *text : texts) {
        // The first null ends the list: with t2 null, t3 is not printed even if it is set.
        if (text == nullptr) break;
        err4out("\r\n");
        err4out(text);
    }
    err4out("\r\nPress a key ...");
    p4console_key_wait();
    return err_code;
}

int16_t err4report(CODE4 *code, int16_t err_code, const char *text) {
    if (code == nullptr) err4fatal(ERR4_PARM, "err4report()");
    return err4report3(code, err_code, text, nullptr, nullptr);
}

// Takes no CODE4, so the quiet setting cannot silence it. Callers rely on it not returning: they
// go on to use the pointer they have just tested.
void err4fatal(int16_t err_code, const char *text) {
    err4out("\r\n\r\nSevere Error Number");
    err4out_number(err_code);
    err4out("\r\n");
    err4out(text);
    err4out("\r\nPress a key ...");
    p4console_key_wait();
    p4exit(1);
}

int16_t err4code(CODE4 *code) {
    if (code == nullptr) err4fatal(ERR4_PARM, "err4code()");
    return code->error_code;
}

// Replaces the state and hands back the old one, so a caller can clear the error with 0 and later
// restore it.
int16_t err4set(CODE4 *code, int16_t value) {
    if (code == nullptr) err4fatal(ERR4_PARM, "err4set()");
    int16_t previous = code->error_code;
    code->error_code = value;
    return previous;
}

void err4exit(CODE4 *code) {
    // Without an engine record the exit status is 0.
    p4exit(code != nullptr ? code->error_code : 0);
}

void err4exit_if_error(CODE4 *code) {
    if (code == nullptr) err4fatal(ERR4_PARM, "err4exit_if_error()");
    // Only negative codes end the program; positive ones are left for the caller.
    if (code->error_code < 0) err4exit(code);
}
