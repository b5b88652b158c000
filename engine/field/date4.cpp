// Dates: stored form "CCYYMMDD" <-> day numbers (Julian day numbers of the proleptic
// Gregorian calendar), display pictures, month and weekday names, today and the time.
#include <cstring>

#include "xbase4.h"
#include "platform/platform.h"

namespace {

// Days of a common year before month m + 1; entry 12 is the length of the year.
const int16_t days_before_month[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Julian day number of 31 December of year 0 (1 January of year 1 is 1721426).
constexpr int32_t DAY4_BASE = 1721425;

// 12-byte records: the empty name, then Sunday .. Saturday.
const char weekday_names[8][12] = {"",         "Sunday",   "Monday", "Tuesday",
                                   "Wednesday", "Thursday", "Friday", "Saturday"};

// 10-byte records: the name, a NUL, blanks up to the ninth byte and a NUL in the tenth.
const char month_names[13][10] = {
    {'\0', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\0'},
    {'J', 'a', 'n', 'u', 'a', 'r', 'y', '\0', ' ', '\0'},
    {'F', 'e', 'b', 'r', 'u', 'a', 'r', 'y', '\0', '\0'},
    {'M', 'a', 'r', 'c', 'h', '\0', ' ', ' ', ' ', '\0'},
    {'A', 'p', 'r', 'i', 'l', '\0', ' ', ' ', ' ', '\0'},
    {'M', 'a', 'y', '\0', ' ', ' ', ' ', ' ', ' ', '\0'},
    {'J', 'u', 'n', 'e', '\0', ' ', ' ', ' ', ' ', '\0'},
    {'J', 'u', 'l', 'y', '\0', ' ', ' ', ' ', ' ', '\0'},
    {'A', 'u', 'g', 'u', 's', 't', '\0', ' ', ' ', '\0'},
    {'S', 'e', 'p', 't', 'e', 'm', 'b', 'e', 'r', '\0'},
    {'O', 'c', 't', 'o', 'b', 'e', 'r', '\0', ' ', '\0'},
    {'N', 'o', 'v', 'e', 'm', 'b', 'e', 'r', '\0', '\0'},
    {'D', 'e', 'c', 'e', 'm', 'b', 'e', 'r', '\0', '\0'},
};

// Century years count only when divisible by 400: 1900 is a common year, 2000 a leap year.
bool is_leap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t year_length(int32_t year) { return is_leap(year) ? 366 : 365; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Writes exactly two characters and no terminator. Only the last two digits of v are kept, so 123
// gives "23"; v must not be negative.
void two_digits(char *out, int v) {
    out[0] = char('0' + (v / 10) % 10);
    out[1] = char('0' + v % 10);
}

}  // namespace

// Returns 1 to 366, or -1 for a date that does not exist. 1 March 2024 gives 59 + 1 + 1 = 61.
int16_t date4day_of_year(int16_t year, int16_t month, int16_t day) {
    if (year < 0 || month < 1 || month > 12 || day < 1) return -1;
    int leap = is_leap(year) ? 1 : 0;
    // The month's length is the difference of two table entries: 59 - 31 = 28 for February, plus
    // the leap day.
    int in_month = days_before_month[month] - days_before_month[month - 1];
    if (month == 2) in_month += leap;
    if (day > in_month) return -1;
    int n = days_before_month[month - 1] + day;
    if (month > 2) n += leap;
    return int16_t(n);
}

// The reverse of date4day_of_year() for day numbers from 1. A number beyond the year's end sets
// both results to 0 and returns -1.
int16_t date4month_day(int32_t year, int32_t day_of_year, int16_t *month, int16_t *day) {
    if (month == nullptr || day == nullptr) err4fatal(ERR4_PARM, "date4month_day()");
    // The leap day shifts the table only from day 60 on. In a leap year day 60 passes the February
    // test as 59 + 1 and gives the 29th; day 61 gives 61 - 59 - 1, 1 March.
    int32_t leap = (is_leap(year) && day_of_year > 59) ? 1 : 0;
    for (int m = 1; m <= 12; ++m) {
        if (days_before_month[m] + leap >= day_of_year) {
            *month = int16_t(m);
            *day = int16_t(day_of_year - days_before_month[m - 1] - (m > 2 ? leap : 0));
            return 0;
        }
    }
    *month = 0;
    *day = 0;
    return -1;
}

int32_t date4days_before_year(int32_t year) {
    // Counts the complete years before this one, in 64 bits so that the product cannot overflow.
    // For 2001, p is 2000: 730000 + 500 - 20 + 5 = 730485 days.
    int64_t p = int64_t(year) - 1;
    return int32_t(365 * p + p / 4 - p / 100 + p / 400);
}

// Returns 0 for a blank date and -1 for an invalid one, so callers must keep the two apart.
// "20000101" gives 730119 + 1 + 1721425 = 2451545.
int32_t date4to_julian(const char *date) {
    if (date == nullptr) err4fatal(ERR4_PARM, "date4to_julian()");
    int16_t y = c4str_to_int(date, 4);
    // Blanks read as year 0, so the cheap test on y comes first. Without this case a blank date
    // would be rejected for its month.
    if (y == 0 && memcmp(date, "        ", 8) == 0) return 0;
    int16_t m = c4str_to_int(date + 4, 2);
    int16_t d = c4str_to_int(date + 6, 2);
    int16_t n = date4day_of_year(y, m, d);
    if (n < 1) return -1;
    return date4days_before_year(y) + n + DAY4_BASE;
}

// Writes eight characters without a terminator. Both special results of date4to_julian(), 0 and
// -1, come out as blanks.
void date4assign(char *out, int32_t day_number) {
    if (out == nullptr) err4fatal(ERR4_PARM, "date4assign()");
    if (day_number <= 0) {
        memset(out, ' ', 8);
        return;
    }
    int32_t n = day_number - DAY4_BASE;
    // The mean year length gives an estimate that can miss by one year at a year's edge; the two
    // corrections below settle it.
    int32_t y0 = int32_t(double(n) / 365.2425);
    int32_t y = y0 + 1;
    int32_t r = n - date4days_before_year(y);
    // Estimate too high: n = 1461 gives y = 5 and r = 0, which is really day 366 of year 4.
    if (r <= 0) {
        y = y0;
        r = n - date4days_before_year(y0);
    }
    // Estimate too low: n = 110668 gives day 366 of year 303, which has 365 days, so it becomes
    // day 1 of year 304.
    if (r > year_length(y)) {
        r -= year_length(y);
        y += 1;
    }
    int16_t month, day;
    if (date4month_day(y, r, &month, &day) < 0) err4fatal(ERR4_RESULT, "date4assign()");
    // A negative width makes c4long_to_str() keep leading zeros: year 987 is written "0987". A
    // year above 9999 does not fit and gives "****".
    c4long_to_str(y, out, -4);
    c4long_to_str(month, out + 4, -2);
    c4long_to_str(day, out + 6, -2);
}

int32_t date4year_number(const char *date) {
    if (date == nullptr) err4fatal(ERR4_PARM, "date4year_number()");
    return c4str_to_long(date, 4);
}

int32_t date4month_number(const char *date) {
    if (date == nullptr) err4fatal(ERR4_PARM, "date4month_number()");
    return c4str_to_long(date + 4, 2);
}

int32_t date4day_number(const char *date) {
    if (date == nullptr) err4fatal(ERR4_PARM, "date4day_number()");
    return c4str_to_long(date + 6, 2);
}

// 1 is Sunday and 7 Saturday, matching weekday_names; 0 stands for an invalid date and selects the
// empty name. For 2451545, 2451546 % 7 is 6, so the result is 7.
int16_t date4weekday(const char *date) {
    int32_t j = date4to_julian(date);
    if (j < 0) return 0;
    return int16_t((j + 1) % 7 + 1);
}

const char *date4weekday_name(const char *date) { return weekday_names[date4weekday(date)]; }

// A month outside 1 to 12 selects the empty name in record 0. The pointer refers to a constant
// table and must not be freed.
const char *date4month_name(const char *date) {
    int32_t m = date4month_number(date);
    if (m < 1 || m > 12) m = 0;
    return month_names[m];
}

int16_t date4get_double(const char *date, double *result) {
    if (result == nullptr) err4fatal(ERR4_PARM, "date4get_double()");
    *result = date4to_double(date);
    return 0;
}

// A blank date becomes a huge number, so it orders after real dates; an invalid date gives -1.
double date4to_double(const char *date) {
    int32_t j = date4to_julian(date);
    return j == 0 ? 1.0E100 : double(j);
}

// picture is converted to upper case in place, so it must be writable. out needs the picture's
// length plus one. "DD/MM/YY" with "19991231" gives "31/12/99".
void date4to_picture(const char *date, char *out, char *picture) {
    if (date == nullptr || out == nullptr || picture == nullptr) err4fatal(ERR4_PARM, "date4to_picture()");
    size_t len = strlen(picture);
    memset(out, ' ', len);
    c4to_upper(picture);
    c4picture_copy(out, date, picture, "CCYYMMDD");

    const char *run = strchr(picture, 'M');
    if (run != nullptr) {
        size_t start = size_t(run - picture);
        size_t run_len = 0;
        while (picture[start + run_len] == 'M') ++run_len;
        // One or two Ms keep the digits already copied; a longer run is overwritten with the
        // month's name, cut or padded to the run: "MMM" gives "Mar" for month 03.
        if (run_len > 2) {
            char *target = out + start;
            if (date[4] == ' ' && date[5] == ' ') {
                memset(target, ' ', run_len);
            } else {
                int32_t m = c4str_to_long(date + 4, 2);
                if (m < 1) m = 1;
                if (m > 12) m = 12;
                // A name record holds at most nine usable characters. The NULs copied from it are
                // turned into blanks below, as they would end the output early.
                size_t copy = run_len < 9 ? run_len : 9;
                memcpy(target, month_names[m], copy);
                for (size_t i = 0; i < copy; ++i)
                    if (target[i] == '\0') target[i] = ' ';
                if (run_len > 9) memset(target + 9, ' ', run_len - 9);
            }
        }
    }
    out[len] = '\0';
}

// out needs nine bytes and picture must be writable. "MM/DD/YY" with "03/15/99" gives "19990315".
void date4from_picture(char *out, const char *text, char *picture) {
    if (out == nullptr || text == nullptr || picture == nullptr) err4fatal(ERR4_PARM, "date4from_picture()");
    memset(out, ' ', 8);
    out[8] = '\0';
    c4to_upper(picture);

    // Picture position i takes text position i; a text shorter than the picture reads as
    // blanks beyond its end.
    size_t text_len = strlen(text);
    // The counters run on past 2 although just two characters of each part are stored; m_count
    // above 2 later tells that the text holds a month name.
    int c_count = 0, y_count = 0, m_count = 0, d_count = 0;
    size_t first_m = 0;
    for (size_t i = 0; picture[i] != '\0'; ++i) {
        char ch = i < text_len ? text[i] : ' ';
        switch (picture[i]) {
        case 'C':
            if (c_count < 2) out[0 + c_count] = ch;
            ++c_count;
            break;
        case 'Y':
            if (y_count < 2) out[2 + y_count] = ch;
            ++y_count;
            break;
        case 'M':
            if (m_count == 0) first_m = i;
            if (m_count < 2) out[4 + m_count] = ch;
            ++m_count;
            break;
        case 'D':
            if (d_count < 2) out[6 + d_count] = ch;
            ++d_count;
            break;
        default:
            break;
        }
    }
    // An entirely blank input stays a blank date. This must come before the defaults, which would
    // otherwise turn it into a real one.
    if (memcmp(out, "        ", 8) == 0) return;

    // Defaults fill parts that the picture lacks, not parts left blank in the text; those become
    // zeros at the end.
    if (c_count == 0) memcpy(out, "19", 2);
    if (y_count == 0) memcpy(out + 2, "01", 2);
    if (m_count == 0) memcpy(out + 4, "01", 2);
    if (d_count == 0) memcpy(out + 6, "01", 2);

    // At most three letters are compared, in the table's capitalisation. Shorter input matches the
    // first month that starts with it, so "Ma" means March. An unknown name leaves the month
    // blank, which ends as "00", a month date4to_julian() rejects.
    if (m_count > 2) {
        char name[3];
        int k = 0;
        for (; k < 3 && k < m_count; ++k) name[k] = first_m + size_t(k) < text_len ? text[first_m + size_t(k)] : ' ';
        while (k > 0 && name[k - 1] == ' ') --k;
        for (int i = 0; i < k; ++i) name[i] = i == 0 ? upper(name[i]) : lower(name[i]);
        out[4] = out[5] = ' ';
        if (k > 0) {
            for (int m = 1; m <= 12; ++m) {
                if (memcmp(name, month_names[m], size_t(k)) == 0) {
                    // The blank for months below 10 is turned into a zero by the last loop, so May
                    // becomes "05".
                    out[4] = m >= 10 ? '1' : ' ';
                    out[5] = char('0' + m % 10);
                    break;
                }
            }
        }
    }
    for (int i = 0; i < 8; ++i)
        if (out[i] == ' ') out[i] = '0';
}

// Writes the stored form, eight characters without a terminator.
void date4current(char *out) {
    if (out == nullptr) err4fatal(ERR4_PARM, "date4current()");
    P4DATE_TIME now;
    p4local_time(&now);
    c4long_to_str(now.year, out, -4);
    two_digits(out + 4, now.month);
    two_digits(out + 6, now.day);
}

// Writes eight characters in the form "09:05:03" without a terminator.
void date4clock_string(char *out) {
    if (out == nullptr) err4fatal(ERR4_PARM, "date4clock_string()");
    P4DATE_TIME now;
    p4local_time(&now);
    two_digits(out, now.hour);
    out[2] = ':';
    two_digits(out + 3, now.minute);
    out[5] = ':';
    two_digits(out + 6, now.second);
}
