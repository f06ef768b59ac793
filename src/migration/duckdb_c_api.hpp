/*
 * Declares the C structs, enums and functions through which a DuckDB file is opened, queried and
 * read. Control runs from a config to a database, a connection, a prepared statement with bound
 * text and a pending result, which is executed into a result. Rows then come chunk by chunk, each
 * column as a vector with a data array and a validity mask.
 */
#pragma once
// The few functions of DuckDB's C API that reading legacy files needs, declared by us from the
// library's documented interface. libduckdb.so ships without a header, so these must match
// the ABI of the pinned version exactly.

#include <cstdint>

extern "C" {

using idx_t = uint64_t;

// Success is zero, so a bare truth test on a state means failure.
enum duckdb_state { DuckDBSuccess = 0, DuckDBError = 1 };

enum duckdb_pending_state {
  DUCKDB_PENDING_RESULT_READY = 0,
  DUCKDB_PENDING_RESULT_NOT_READY = 1,
  DUCKDB_PENDING_ERROR = 2,
  DUCKDB_PENDING_NO_TASKS_AVAILABLE = 3,
};

// Logical types as the C API numbers them.
enum duckdb_type : int32_t {
  DUCKDB_TYPE_INVALID = 0,
  DUCKDB_TYPE_BOOLEAN = 1,
  DUCKDB_TYPE_TINYINT = 2,
  DUCKDB_TYPE_SMALLINT = 3,
  DUCKDB_TYPE_INTEGER = 4,
  DUCKDB_TYPE_BIGINT = 5,
  DUCKDB_TYPE_UTINYINT = 6,
  DUCKDB_TYPE_USMALLINT = 7,
  DUCKDB_TYPE_UINTEGER = 8,
  // Values reach 2^64-1, beyond int64_t, so is_integer_type leaves this type out and copy_blobs
  // casts size to BIGINT.
  DUCKDB_TYPE_UBIGINT = 9,
  DUCKDB_TYPE_VARCHAR = 17,
  DUCKDB_TYPE_BLOB = 18,
};

// Each handle points to its own struct type, so the compiler rejects a connection passed where a
// database is expected.
typedef struct _duckdb_database {
  void* internal_ptr;
} * duckdb_database;
typedef struct _duckdb_connection {
  void* internal_ptr;
} * duckdb_connection;
typedef struct _duckdb_prepared_statement {
  void* internal_ptr;
} * duckdb_prepared_statement;
typedef struct _duckdb_pending_result {
  void* internal_ptr;
} * duckdb_pending_result;
typedef struct _duckdb_config {
  void* internal_ptr;
} * duckdb_config;
typedef struct _duckdb_data_chunk {
  void* internal_ptr;
} * duckdb_data_chunk;
typedef struct _duckdb_vector {
  void* internal_ptr;
} * duckdb_vector;

struct duckdb_column {
  void* deprecated_data;
  void* deprecated_nullmask;
  duckdb_type deprecated_type;
  char* deprecated_name;
  void* internal_data;
};

// The caller provides this storage and the library fills it, so even unread fields must stay:
// dropping one would let the library write past the end.
struct duckdb_result {
  idx_t deprecated_column_count;
  idx_t deprecated_row_count;
  idx_t deprecated_rows_changed;
  duckdb_column* deprecated_columns;
  char* deprecated_error_message;
  void* internal_data;
};

// A VARCHAR or BLOB value inside a vector: up to 12 bytes inline, else a pointer.
struct duckdb_string_t {
  // Both views begin with length, so it can be read before choosing one: 12 bytes sit in inlined,
  // 13 are reached through ptr. There is no terminating zero.
  union {
    struct {
      uint32_t length;
      char prefix[4];
      char* ptr;
    } pointer;
    struct {
      uint32_t length;
      char inlined[12];
    } inlined;
  } value;
};

duckdb_state duckdb_create_config(duckdb_config* out_config);
duckdb_state duckdb_set_config(duckdb_config config, const char* name, const char* option);
void duckdb_destroy_config(duckdb_config* config);

duckdb_state duckdb_open_ext(const char* path, duckdb_database* out_database, duckdb_config config,
                             char** out_error);
void duckdb_close(duckdb_database* database);
duckdb_state duckdb_connect(duckdb_database database, duckdb_connection* out_connection);
void duckdb_disconnect(duckdb_connection* connection);
void duckdb_free(void* ptr);

duckdb_state duckdb_query(duckdb_connection connection, const char* query,
                          duckdb_result* out_result);
void duckdb_destroy_result(duckdb_result* result);
// The text belongs to the result, so copy it before duckdb_destroy_result.
const char* duckdb_result_error(duckdb_result* result);
idx_t duckdb_column_count(duckdb_result* result);
duckdb_type duckdb_column_type(duckdb_result* result, idx_t col);

duckdb_state duckdb_prepare(duckdb_connection connection, const char* query,
                            duckdb_prepared_statement* out_prepared_statement);
void duckdb_destroy_prepare(duckdb_prepared_statement* prepared_statement);
const char* duckdb_prepare_error(duckdb_prepared_statement prepared_statement);
// Parameters count from 1, while result columns count from 0.
duckdb_state duckdb_bind_varchar(duckdb_prepared_statement prepared_statement, idx_t param_idx,
                                 const char* val);

duckdb_state duckdb_pending_prepared_streaming(duckdb_prepared_statement prepared_statement,
                                               duckdb_pending_result* out_result);
duckdb_pending_state duckdb_pending_execute_task(duckdb_pending_result pending_result);
duckdb_state duckdb_execute_pending(duckdb_pending_result pending_result,
                                    duckdb_result* out_result);
void duckdb_destroy_pending(duckdb_pending_result* pending_result);
const char* duckdb_pending_error(duckdb_pending_result pending_result);

// Null means the end of the rows or an error; duckdb_result_error tells which. The caller destroys
// each chunk.
duckdb_data_chunk duckdb_fetch_chunk(duckdb_result result);
void duckdb_destroy_data_chunk(duckdb_data_chunk* chunk);
idx_t duckdb_data_chunk_get_size(duckdb_data_chunk chunk);
duckdb_vector duckdb_data_chunk_get_vector(duckdb_data_chunk chunk, idx_t col_idx);
void* duckdb_vector_get_data(duckdb_vector vector);
// One bit per row, set when the value is present: row 70 is bit 6 of word 1. The mask may be null
// when the vector holds no NULLs.
uint64_t* duckdb_vector_get_validity(duckdb_vector vector);
bool duckdb_validity_row_is_valid(uint64_t* validity, idx_t row);

}  // extern "C"
