/*
 * Guards SQLite transactions and savepoints by scope over a borrowed Connection, which must
 * outlive them. A non-null conn_ means the guard is still open; commit(), release() and rollback()
 * clear it, and the destructors call rollback(), which then does nothing. Ending a guard twice is
 * harmless for rollback(), while commit() and release() report an error.
 */
#include "server/src/db/transaction.hpp"

namespace ulv_server::db {

Result<Transaction> Transaction::begin(Connection& conn, TransactionMode mode) {
  ULV_TRY(conn.execute_batch(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE"
                                                                : "BEGIN DEFERRED"));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  rollback();
}

Result<void> Transaction::commit() {
  if (!conn_) return fail("transaction already finished");
  auto committed = conn_->execute_batch("COMMIT");
  if (!committed.ok()) {
    rollback();
    return committed;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // SQLite may already have rolled back on its own (after some I/O errors); then there is
  // nothing left to undo and ROLLBACK would only fail.
  if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  conn_ = nullptr;
}

// Doubles embedded quotes so that the name stays one SQL identifier: a"b becomes "a""b".
static std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<Savepoint> Savepoint::begin(Connection& conn, std::string name, TransactionMode mode) {
  const bool outermost = !conn.in_transaction();
  // Deferred needs no BEGIN: an outermost SAVEPOINT opens a deferred transaction itself, and its
  // RELEASE commits.
  const bool begin = outermost && mode == TransactionMode::Immediate;
  if (begin) ULV_TRY(conn.execute_batch("BEGIN IMMEDIATE"));
  auto opened = conn.execute_batch("SAVEPOINT " + quoted(name));
  if (!opened.ok()) {
    if (begin) (void)conn.execute_batch("ROLLBACK");
    return std::move(opened).take_error();
  }
  return Savepoint(&conn, std::move(name), outermost, begin);
}

Savepoint::~Savepoint() {
  rollback();
}

Result<void> Savepoint::release() {
  if (!conn_) return fail("savepoint already finished");
  auto released = conn_->execute_batch("RELEASE " + quoted(name_));
  // After an explicit BEGIN, RELEASE only folds the savepoint into the transaction, so COMMIT must
  // follow. If that COMMIT fails, the savepoint is already gone and rollback() depends on its
  // final ROLLBACK.
  if (released.ok() && began_) released = conn_->execute_batch("COMMIT");
  if (!released.ok()) {
    rollback();
    return released;
  }
  conn_ = nullptr;
  return {};
}

// ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack, so RELEASE has to follow
// it.
void Savepoint::rollback() {
  if (!conn_) return;
  if (conn_->in_transaction()) {
    (void)conn_->execute_batch("ROLLBACK TO " + quoted(name_));
    (void)conn_->execute_batch("RELEASE " + quoted(name_));
    // The savepoint opened the transaction: make sure it is closed whatever happened above.
    if (outermost_ && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  }
  conn_ = nullptr;
}

}  // namespace ulv_server::db
