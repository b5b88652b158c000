// Field access (f4...) and dates (date4...).
//
// A field is a slice of the table's current-record buffer, stored as fixed-width text:
// character fields left-aligned and blank-padded, numbers right-aligned ("*" in every
// position when they do not fit), dates as "CCYYMMDD" (8 blanks for a blank date),
// logical fields as one character, memo fields as a 10-character block reference.
// Dates compute as day numbers: the Julian day number of the proleptic Gregorian
// calendar (1 January 2000 is 2451545); 0 is a blank date, -1 an invalid one.
#pragma once

#include <cstdint>

#include "xbase4/core.h"

struct DATA4;
struct FIELD4;

// ---- field access ------------------------------------------------------------------------
char *f4ptr(FIELD4 *field);         // the slice in the record buffer; not NUL-terminated
char *f4assign_ptr(FIELD4 *field);  // the same, and marks the record changed
DATA4 *f4data(FIELD4 *field);
char *f4name(FIELD4 *field);
uint16_t f4len(FIELD4 *field);
int16_t f4decimals(FIELD4 *field);
int16_t f4type(FIELD4 *field);      // 'F' is reported as 'N'
void f4blank(FIELD4 *field);
void f4assign(FIELD4 *field, const char *text);
void f4assign_n(FIELD4 *field, const char *ptr, uint16_t len);
uint16_t f4ncpy(FIELD4 *field, char *buffer, uint16_t size);
char *file4str(FIELD4 *field);      // NUL-terminated copy in the engine's field_buffer
int32_t file4long(FIELD4 *field);
void f4assign_long(FIELD4 *field, int32_t value);
double f4double(FIELD4 *field);
int16_t f4double2(FIELD4 *field, double *result);
void f4assign_double(FIELD4 *field, double value);

// ---- dates -------------------------------------------------------------------------------
// Stored dates are 8 characters "CCYYMMDD", not NUL-terminated.
void date4assign(char *out, int32_t day_number);
int32_t date4to_julian(const char *date);
int16_t date4day_of_year(int16_t year, int16_t month, int16_t day);
int16_t date4month_day(int32_t year, int32_t day_of_year, int16_t *month, int16_t *day);
int32_t date4days_before_year(int32_t year);
int32_t date4year_number(const char *date);
int32_t date4month_number(const char *date);
int32_t date4day_number(const char *date);
int16_t date4weekday(const char *date);           // 1 = Sunday .. 7 = Saturday; 0 invalid
const char *date4weekday_name(const char *date);
const char *date4month_name(const char *date);
int16_t date4get_double(const char *date, double *result);  // blank date: 1.0E100
double date4to_double(const char *date);

// Pictures: C, Y, M, D (either case) stand for digits of century, year, month and day;
// a run of more than two M stands for the month's name; the picture is upper-cased in
// place. out receives as many characters as the picture has, and a NUL.
void date4to_picture(const char *date, char *out, char *picture);
// out receives 8 characters and a NUL.
void date4from_picture(char *out, const char *text, char *picture);

void date4current(char *out);       // today, 8 characters "CCYYMMDD"
void date4clock_string(char *out);  // time of day, 8 characters "HH:MM:SS"
