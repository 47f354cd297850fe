#pragma once

#include "QVL_CaptureRecord.h"

#include <QtGlobal>

#include <cstring>
#include <memory>
#include <span>

// Cuts the capture stream into whole records. The stream arrives in reads of any size; a record
// cut by the end of one read is kept and completed by the next, so no record is lost to the way
// the pipe happens to split the stream. Pure: no I/O, no threads.
class QVL_CaptureStreamReader final {
public:
    Q_DISABLE_COPY_MOVE(QVL_CaptureStreamReader)
    QVL_CaptureStreamReader();
    ~QVL_CaptureStreamReader();

    // The most bytes asked of one read of the pipe: a quarter of the pipe, so that one read takes
    // a whole burst (thousands of records) for one system call. A read returns what is there, so a
    // lone record is not held back.
    static constexpr qsizetype readSize = 256 * 1024;
    // The longest record the capture helper writes (see capturerecord.h).
    static constexpr qsizetype maxRecordLength = qsizetype(capture_record::kMaxRecordLength);

    // False for a header the helper cannot have written; such a header means the reader has lost its place.
    [[nodiscard]] static bool isPossible(const QVL_CaptureRecordHeader &header) {
        return capture_record::isPossible(header.hdrlen, header.caplen);
    }

    // Room for the next read, right after the bytes carried over: readSize bytes.
    [[nodiscard]] std::span<char> space() { return {m_buffer.get() + m_length, std::size_t(readSize)}; }

    // Takes `count` bytes just written into space() and calls onRecord(record, length) for each
    // whole record now in the buffer, in stream order; `length` is the record's aligned length.
    // A header that cannot be real ends the walk and drops every buffered byte. Returns the
    // number of records handed on.
    template <typename OnRecord> qsizetype commit(qsizetype count, OnRecord &&onRecord) {
        Q_ASSERT(count >= 0 && count <= readSize);
        m_length += count;
        qsizetype at = 0;
        qsizetype records = 0;
        while (m_length - at >= QVL_CaptureRecordHeader::headerSize) {
            const std::optional<QVL_CaptureRecordHeader> header =
                QVL_CaptureRecordHeader::read(m_buffer.get() + at, m_length - at);
            if (!header || !isPossible(*header)) {
                m_dropped += m_length - at;
                m_length = 0;
                return records;
            }
            const qsizetype length = qsizetype(header->totalLength());
            if (length > m_length - at)
                break; // cut by the end of the read: completed by the next
            onRecord(static_cast<const char *>(m_buffer.get() + at), length);
            ++records;
            at += length;
        }
        if (at > 0) {
            m_length -= at;
            if (m_length > 0)
                std::memmove(m_buffer.get(), m_buffer.get() + at, std::size_t(m_length));
        }
        return records;
    }

    // Copies `bytes` in, in pieces of at most readSize, walking after each piece.
    template <typename OnRecord> qsizetype feed(const char *bytes, qsizetype count, OnRecord &&onRecord) {
        qsizetype records = 0;
        while (count > 0) {
            const qsizetype piece = qMin(count, readSize);
            std::memcpy(space().data(), bytes, std::size_t(piece));
            records += commit(piece, onRecord);
            bytes += piece;
            count -= piece;
        }
        return records;
    }

    // Bytes waiting for the rest of their record.
    [[nodiscard]] qsizetype pending() const { return m_length; }
    // Bytes thrown away because a header could not be real.
    [[nodiscard]] qint64 dropped() const { return m_dropped; }

private:
    // What is carried over is always shorter than one record, so this always leaves readSize free.
    static constexpr qsizetype capacity = maxRecordLength - 1 + readSize;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_length = 0;
    qint64 m_dropped = 0;
};
