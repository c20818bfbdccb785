/* qlx_voru_lib_local: the database inside a host program.
 *
 * Loading the library opens the database in the host's working folder ("tdb/", "tdb.meta") and
 * runs the statements of "init.tdb"; unloading it, or the end of the process, saves the catalogue
 * and closes every table. SIGINT and SIGTERM close the engine too (waiting for a running command)
 * and end the process; after SIGSEGV, SIGILL or SIGABRT nothing is saved and the signal ends the
 * process.
 *
 * Ownership: a result set from exec belongs to the host until it passes it to del_datas, exactly
 * once, before the library is unloaded. Pointers from col_name and at, and the string bytes behind
 * a cell, live inside the result set and die with it. A block from as_str belongs to the host,
 * which releases it with free().
 *
 * Every reader takes whatever it is given: a null result set, a row or column out of range or a
 * null cell give 0 (col_name and at give NULL, leaving their outputs alone; as_str gives an empty
 * block; as_date, as_time and as_datetime store zeros). Output pointers that are NULL are skipped.
 *
 * Any thread may call any entry point; commands of several threads are kept apart by the engine.
 */
#ifndef QLX_VORU_LIB_H
#define QLX_VORU_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qlx_result qlx_result; /* a result set: rows of cells under named columns */
typedef struct qlx_cell qlx_cell;     /* one cell of a result set */

/* Runs one command (text, or a binary request by its first byte) of `length` bytes. NULL when it
 * fails, when the length is negative, or once the engine is closed; otherwise a result set, empty
 * for a command that returns no rows, which the host releases with del_datas. */
qlx_result* exec(const char* command, int length);
/* Releases a result set from exec; NULL is ignored. */
void del_datas(qlx_result* result);
/* Prints the result set as a text table on standard output; NULL prints nothing. */
void print(const qlx_result* result);

uint64_t rows_of(const qlx_result* result);
uint64_t cols_of(const qlx_result* result);
/* The row id of a row ("view" numbers its rows from 0). */
uint64_t sid_of(const qlx_result* result, uint64_t row);
/* The column's name, followed by a NUL byte, with its length stored in *length. */
const char* col_name(int* length, const qlx_result* result, int column);
qlx_cell* at(uint64_t row, uint64_t column, const qlx_result* result);

/* 1, 2, 4 or 8: the value's width for integers and floating point; 8 for every other type. */
int val_size(const qlx_cell* cell);
/* 0 integer, 1 floating point, 2 string, 3 date, 4 time, 5 datetime, -1 the null value. */
int val_type(const qlx_cell* cell);
/* 0 for a signed integer, 1 for every other value. */
int val_sign(const qlx_cell* cell);

/* The readers take the bytes at their own place whatever the cell's type: the host picks the
 * reader by val_type, val_size and val_sign. */
int8_t as_int8(const qlx_cell* cell);
uint8_t as_uint8(const qlx_cell* cell);
int16_t as_int16(const qlx_cell* cell);
uint16_t as_uint16(const qlx_cell* cell);
int32_t as_int32(const qlx_cell* cell);
uint32_t as_uint32(const qlx_cell* cell);
int64_t as_int64(const qlx_cell* cell);
uint64_t as_uint64(const qlx_cell* cell);
float as_float(const qlx_cell* cell);
double as_double(const qlx_cell* cell);
/* A malloc'd copy of a string cell's bytes (no NUL added; of size 0 for any other cell). */
void as_str(char** bytes, uint64_t* length, const qlx_cell* cell);
void as_date(int* year, int* month, int* day, const qlx_cell* cell);
void as_time(int* hour, int* minute, int* second, int* nanosecond, const qlx_cell* cell);
void as_datetime(int* year, int* month, int* day, int* hour, int* minute, int* second, int* nanosecond,
                 const qlx_cell* cell);

#ifdef __cplusplus
}
#endif

#endif
