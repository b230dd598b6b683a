/*
 * Wraps one libpq result so that it is cleared exactly once. Copying is deleted, and a move hands
 * the pointer over and leaves the source empty. rows() and columns() read 0 on an empty wrapper,
 * but the cell accessors pass the pointer straight to libpq, so callers check the result before
 * reading cells.
 */
#pragma once

#include <libpq-fe.h>
#include <cstdlib>
#include <utility>

// Owns one PGresult and clears it when it goes out of scope.
class PgResult
{
public:
    PgResult() = default;
    explicit PgResult(PGresult *result) : m_result(result) {}
    ~PgResult() { PQclear(m_result); }
    PgResult(PgResult &&other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
    PgResult &operator=(PgResult &&other) noexcept
    {
        // Self-assignment is skipped; otherwise the result would be cleared and then kept.
        if (this != &other) {
            PQclear(m_result);
            m_result = std::exchange(other.m_result, nullptr);
        }
        return *this;
    }
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;

    PGresult *get() const { return m_result; }
    explicit operator bool() const { return m_result != nullptr; }
    // Hands the result over to the caller, who clears it.
    PGresult *release() { return std::exchange(m_result, nullptr); }
    int rows() const { return m_result ? PQntuples(m_result) : 0; }
    int columns() const { return m_result ? PQnfields(m_result) : 0; }
    bool isNull(int row, int col) const { return PQgetisnull(m_result, row, col) != 0; }
    const char *value(int row, int col) const { return PQgetvalue(m_result, row, col); }
    int length(int row, int col) const { return PQgetlength(m_result, row, col); }
    const char *columnName(int col) const { return PQfname(m_result, col); }
    Oid columnType(int col) const { return PQftype(m_result, col); }
    long affectedRows() const;

private:
    PGresult *m_result = nullptr;
};

inline long PgResult::affectedRows() const
{
    // PQcmdTuples gives an empty string for commands that report no row count, and that, like a
    // missing result, reads as 0.
    const char *n = m_result ? PQcmdTuples(m_result) : "";
    return (n && *n) ? std::atol(n) : 0;
}
