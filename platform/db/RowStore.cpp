/*
 * Rows are packed by bump allocation: write lays out a row, allocate carves it from the last
 * block, and m_rows keeps one pointer per row. No row is moved or freed singly; reset drops all
 * blocks together. isNull and text decode the offset header that write puts at each row's start.
 */
#include "platform/db/RowStore.h"

#include <cstring>

void RowStore::reset(int columns)
{
    m_columns = columns;
    // Frees every block, so row pointers and views returned by text stop being valid.
    m_blocks.clear();
    m_blockSizes.clear();
    m_rows.clear();
    m_used = 0;
}

char *RowStore::allocate(size_t size)
{
    // Rounds up to a multiple of four (13 becomes 16), so the next row's header starts aligned.
    size = (size + 3) & ~size_t(3);   // keeps every row's offset table aligned
    // A row never spans blocks: the rest of the last block goes unused, and a row larger than
    // kBlockSize gets a block of its own size.
    if (m_blocks.empty() || m_used + size > m_blockSizes.back()) {
        const size_t blockSize = size > kBlockSize ? size : kBlockSize;
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));   // no zero-fill: every byte used is written
        m_blockSizes.push_back(blockSize);
        m_used = 0;
    }
    char *p = m_blocks.back().get() + m_used;
    m_used += size;
    return p;
}

// A row: one uint32 end offset per column (the null bit set for SQL null), then the values' bytes.
char *RowStore::write(const std::vector<std::optional<std::string_view>> &values)
{
    const size_t header = size_t(m_columns) * sizeof(uint32_t);
    size_t bytes = 0;
    for (int c = 0; c < m_columns; ++c)
        if (values[c])
            bytes += values[c]->size();
    char *row = allocate(header + bytes);
    char *data = row + header;
    uint32_t end = 0;
    for (int c = 0; c < m_columns; ++c) {
        // A null keeps the previous end plus the null bit, so the next start stays right: "ab",
        // null, "c" give entries 2, 2|null, 3 over "abc".
        uint32_t entry = end;
        if (values[c]) {
            std::memcpy(data + end, values[c]->data(), values[c]->size());
            end += uint32_t(values[c]->size());
            entry = end;
        } else {
            entry |= kNullBit;
        }
        std::memcpy(row + c * sizeof(uint32_t), &entry, sizeof entry);
    }
    return row;
}

void RowStore::append(const std::vector<std::optional<std::string_view>> &values)
{
    m_rows.push_back(write(values));
}

void RowStore::replace(int row, const std::vector<std::optional<std::string_view>> &values)
{
    // The old row's bytes stay in their block until reset.
    m_rows[size_t(row)] = write(values);
}

bool RowStore::isNull(int row, int col) const
{
    uint32_t entry;
    std::memcpy(&entry, m_rows[size_t(row)] + col * sizeof(uint32_t), sizeof entry);
    return (entry & kNullBit) != 0;
}

std::string_view RowStore::text(int row, int col) const
{
    const char *r = m_rows[size_t(row)];
    uint32_t end;
    std::memcpy(&end, r + col * sizeof(uint32_t), sizeof end);
    // Null returns an empty view, as an empty string does; isNull tells them apart.
    if (end & kNullBit)
        return {};
    uint32_t start = 0;
    if (col > 0) {
        std::memcpy(&start, r + (col - 1) * sizeof(uint32_t), sizeof start);
        start &= ~kNullBit;
    }
    const char *data = r + size_t(m_columns) * sizeof(uint32_t);
    return {data + start, end - start};
}

size_t RowStore::bytesReserved() const
{
    size_t total = m_rows.capacity() * sizeof(const char *);
    for (size_t s : m_blockSizes)
        total += s;
    return total;
}
