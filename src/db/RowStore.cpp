/*
 * Packs rows of text values into large byte blocks and finds them through a paged index of row
 * pointers, so a big result costs few allocations. Each row is written once by append or replace,
 * then read column by column through its offset header. reset drops everything at once, and
 * afterLargeChange lets glibc hand freed memory back to the system.
 */
#include "RowStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void RowStore::reset(int columns)
{
    m_columns = columns;
    m_blocks.clear();
    m_blockSizes.clear();
    m_index.clear();
    m_rowCount = 0;
    m_used = 0;
}

char *RowStore::allocate(size_t size)
{
    size = (size + 1) & ~size_t(1);   // keeps every row at an even address, free for the width bit
    // A row never straddles blocks. When it does not fit, a new block is started, sized up to the
    // row if the row is larger, and the old block's tail stays unused.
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

// A row: one end offset per column (the null bit set for SQL null), then the values' bytes. The
// offsets take two bytes each unless the values pass 32 KB; the index's entry says which.
const char *RowStore::write(const std::vector<std::optional<std::string_view>> &values)
{
    size_t bytes = 0;
    for (int c = 0; c < m_columns; ++c)
        if (values[c])
            bytes += values[c]->size();
    const bool wide = bytes > kNarrowMax;
    const size_t header = headerSize(wide);
    char *row = allocate(header + bytes);
    char *data = row + header;
    // Each entry holds where its column's bytes end. A null column repeats the previous end and
    // sets its null bit, so the next column's start stays right.
    uint32_t end = 0;
    for (int c = 0; c < m_columns; ++c) {
        const bool null = !values[c];
        if (!null) {
            std::memcpy(data + end, values[c]->data(), values[c]->size());
            end += uint32_t(values[c]->size());
        }
        if (wide) {
            const uint32_t e = null ? (end | kNullBit) : end;
            std::memcpy(row + c * 4, &e, sizeof e);
        } else {
            const uint16_t e = uint16_t(null ? (end | kNarrowNullBit) : end);
            std::memcpy(row + c * 2, &e, sizeof e);
        }
    }
    // allocate returns even addresses, so a wide row is marked by pointing one byte past its
    // start; entry and text undo that offset.
    return wide ? row + 1 : row;
}

uint32_t RowStore::entry(const char *row, int col) const
{
    if (reinterpret_cast<uintptr_t>(row) & 1) {
        uint32_t e;
        std::memcpy(&e, row - 1 + col * 4, sizeof e);
        return e;
    }
    uint16_t e;
    std::memcpy(&e, row + col * 2, sizeof e);
    return (e & kNarrowNullBit) ? (uint32_t(e & ~kNarrowNullBit) | kNullBit) : uint32_t(e);
}

void RowStore::append(const std::vector<std::optional<std::string_view>> &values)
{
    const size_t row = size_t(m_rowCount);
    // A new index page starts at each multiple of the page size, and pages after the first reserve
    // a full page at once.
    if ((row & kIndexMask) == 0) {
        m_index.emplace_back();
        if (row > 0)
            m_index.back().reserve(kIndexPage);
    }
    m_index.back().push_back(write(values));
    ++m_rowCount;
}

void RowStore::replace(int row, const std::vector<std::optional<std::string_view>> &values)
{
    // The new copy goes into the blocks, and the old row's bytes stay allocated until reset.
    m_index[size_t(row) >> kIndexShift][size_t(row) & kIndexMask] = write(values);
}

bool RowStore::isNull(int row, int col) const
{
    return (entry(rowAt(row), col) & kNullBit) != 0;
}

std::string_view RowStore::text(int row, int col) const
{
    const char *r = rowAt(row);
    const uint32_t end = entry(r, col);
    if (end & kNullBit)
        return {};
    // A column starts where the previous one ends, with the null bit masked off. With ends 3,
    // 3|null and 7, column 2 spans bytes 3 to 7.
    const uint32_t start = col > 0 ? (entry(r, col - 1) & ~kNullBit) : 0;
    const bool wide = reinterpret_cast<uintptr_t>(r) & 1;
    const char *data = (wide ? r - 1 : r) + headerSize(wide);
    return {data + start, end - start};
}

size_t RowStore::bytesReserved() const
{
    size_t total = m_index.capacity() * sizeof(std::vector<const char *>);
    for (const std::vector<const char *> &page : m_index)
        total += page.capacity() * sizeof(const char *);
    for (size_t s : m_blockSizes)
        total += s;
    return total;
}

void RowStore::afterLargeChange(size_t bytes)
{
#if defined(__GLIBC__)
    if (bytes < kLargeChange)
        return;
    // One trim for the changes of one turn of the event loop (a list and its details).
    static std::atomic<bool> scheduled{false};
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no event loop to defer to, so the trim runs at once.
    if (!app) {
        malloc_trim(0);
        return;
    }
    // Only the first large change in a turn schedules a trim; the timer clears the flag when it
    // runs.
    if (scheduled.exchange(true))
        return;
    QTimer::singleShot(0, app, [] {
        scheduled.store(false);
        malloc_trim(0);
    });
#else
    (void)bytes;
#endif
}
