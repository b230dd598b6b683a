#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// The rows of an open query, kept as PostgreSQL sent them: each value in its text form, packed
// one row after another in large blocks. A row costs its values' bytes, two bytes a column (four
// in a row of more than 32 KB) and its place in the row index, so years of orders stay small in
// memory; typed values are made when they are read. Nothing grows by copying: the blocks and the
// index's pages are added as the rows come, so a large load leaves no doubled array and no freed
// copy behind.
class RowStore
{
public:
    void reset(int columns);
    int columnCount() const { return m_columns; }
    int rowCount() const { return m_rowCount; }

    // values: one entry per column; nullopt is SQL null.
    void append(const std::vector<std::optional<std::string_view>> &values);
    void replace(int row, const std::vector<std::optional<std::string_view>> &values);

    bool isNull(int row, int col) const;
    std::string_view text(int row, int col) const;

    // Bytes held for rows (blocks and row index), for memory measurements.
    size_t bytesReserved() const;

    // To be called after rows of this many bytes were let go or taken in. The C library keeps
    // freed memory in its heap for later allocations, where a list of a year of orders, freed when
    // it is searched again or closed, would stay resident beside the new one, with what the
    // screens built and dropped while they took the new rows: after a large change it is handed
    // back to the system once control is back in the event loop, or at once without one (with
    // glibc; elsewhere nothing is done).
    static void afterLargeChange(size_t bytes);

private:
    // A row's start in the index carries in its lowest bit whether its offsets are four bytes
    // wide (rows start at even addresses).
    const char *rowAt(int row) const { return m_index[size_t(row) >> kIndexShift][size_t(row) & kIndexMask]; }
    // The end offset of the row's value `col`, kNullBit set for SQL null.
    uint32_t entry(const char *row, int col) const;
    size_t headerSize(bool wide) const { return size_t(m_columns) * (wide ? 4 : 2); }
    char *allocate(size_t size);
    const char *write(const std::vector<std::optional<std::string_view>> &values);

    static constexpr size_t kBlockSize = 1 << 20;
    static constexpr size_t kLargeChange = size_t(8) << 20;
    static constexpr uint32_t kNullBit = 0x80000000u;
    static constexpr uint16_t kNarrowNullBit = 0x8000u;
    static constexpr size_t kNarrowMax = 0x7FFF;   // the most value bytes a row with two-byte offsets holds
    static constexpr size_t kIndexShift = 15;      // 32,768 rows a page of the index
    static constexpr size_t kIndexPage = size_t(1) << kIndexShift;
    static constexpr size_t kIndexMask = kIndexPage - 1;

    int m_columns = 0;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<size_t> m_blockSizes;
    size_t m_used = 0;       // bytes used in the last block
    // Each row's start, page by page. The first page grows as rows come, so a small list takes
    // little; the pages after it are whole from the start.
    std::vector<std::vector<const char *>> m_index;
    int m_rowCount = 0;
};
