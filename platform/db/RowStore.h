#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// The rows of an open query, kept as PostgreSQL sent them: each value in its text form, packed
// one row after another in large blocks. A row costs its values' bytes plus four bytes a column,
// so years of orders stay small in memory; typed values are made when they are read.
class RowStore
{
public:
    void reset(int columns);
    int columnCount() const { return m_columns; }
    int rowCount() const { return int(m_rows.size()); }

    // values: one entry per column; nullopt is SQL null.
    void append(const std::vector<std::optional<std::string_view>> &values);
    void replace(int row, const std::vector<std::optional<std::string_view>> &values);

    bool isNull(int row, int col) const;
    std::string_view text(int row, int col) const;

    // Bytes held for rows (blocks and row index), for memory measurements.
    size_t bytesReserved() const;

private:
    char *allocate(size_t size);
    char *write(const std::vector<std::optional<std::string_view>> &values);

    static constexpr size_t kBlockSize = 1 << 20;
    static constexpr uint32_t kNullBit = 0x80000000u;

    int m_columns = 0;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<size_t> m_blockSizes;
    size_t m_used = 0;       // bytes used in the last block
    std::vector<const char *> m_rows;
};
