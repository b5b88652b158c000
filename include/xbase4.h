// xbase4: an engine for xBase tables (.dbf), memo files (.dbt) and single-order index
// files (.ndx), with dBASE-style key expressions.
//
// The records and functions keep the engine's own names (CODE4, DATA4, d4open, ...);
// records are passed by pointer as C functions take them.
#pragma once

#include "xbase4/core.h"
#include "xbase4/file.h"
#include "xbase4/memo.h"
#include "xbase4/data.h"
#include "xbase4/field.h"
#include "xbase4/expr.h"
#include "xbase4/index.h"
