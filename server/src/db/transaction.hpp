#pragma once
// Scoped transactions and savepoints. Leaving a scope without commit() rolls the work back,
// so an early return or an exception never leaves the connection inside a transaction.

#include <string>
#include <type_traits>
#include <utility>

#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"

namespace ulv_server::db {

enum class TransactionMode { Deferred, Immediate };

class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn,
                                   TransactionMode mode = TransactionMode::Deferred);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // A failed COMMIT is rolled back, so the connection never stays inside the transaction.
  Result<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// A named savepoint: works on its own (it then opens a transaction of the given mode) and nested
// inside an open transaction, where it undoes only its own part. Work that reads and then writes
// opens its own transaction Immediate: a deferred one whose snapshot another connection's commit
// has overtaken can no longer write, and SQLite fails it at once instead of waiting.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& conn, std::string name,
                                 TransactionMode mode = TransactionMode::Deferred);
  Savepoint(Savepoint&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)),
        name_(std::move(other.name_)),
        outermost_(other.outermost_),
        began_(other.began_) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  Result<void> release();
  void rollback();

 private:
  Savepoint(Connection* conn, std::string name, bool outermost, bool began)
      : conn_(conn), name_(std::move(name)), outermost_(outermost), began_(began) {}
  Connection* conn_;
  std::string name_;
  bool outermost_;  // no transaction was open: releasing commits
  bool began_;      // it opened the transaction with BEGIN: releasing also commits it
};

// Runs `work(conn)` (returning a Result) inside a transaction: commits on success, rolls back
// on error. The work's value is returned when the commit succeeds.
template <typename F>
auto in_transaction(Connection& conn, TransactionMode mode, F&& work)
    -> std::invoke_result_t<F, Connection&> {
  auto tx = Transaction::begin(conn, mode);
  if (!tx.ok()) return std::move(tx).take_error();
  auto result = std::forward<F>(work)(conn);
  if (!result.ok()) return result;  // the transaction's destructor rolls back
  ULV_TRY(tx->commit());
  return result;
}

// The same with a savepoint, for operations that must be atomic alone and inside a batch.
template <typename F>
auto in_savepoint(Connection& conn, std::string name, TransactionMode mode, F&& work)
    -> std::invoke_result_t<F, Connection&> {
  auto sp = Savepoint::begin(conn, std::move(name), mode);
  if (!sp.ok()) return std::move(sp).take_error();
  auto result = std::forward<F>(work)(conn);
  if (!result.ok()) return result;
  ULV_TRY(sp->release());
  return result;
}

// Reads that must see one snapshot.
template <typename F>
auto in_savepoint(Connection& conn, std::string name, F&& work)
    -> std::invoke_result_t<F, Connection&> {
  return in_savepoint(conn, std::move(name), TransactionMode::Deferred, std::forward<F>(work));
}

// Work that writes, often after reading what it changes.
template <typename F>
auto in_write_savepoint(Connection& conn, std::string name, F&& work)
    -> std::invoke_result_t<F, Connection&> {
  return in_savepoint(conn, std::move(name), TransactionMode::Immediate, std::forward<F>(work));
}

}  // namespace ulv_server::db
