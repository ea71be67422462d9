#include "receivedbatch.h"

#include "replytext.h"

void ReceivedBatch::addDatagram(QByteArrayView data, const AddressKey &sender)
{
    const auto offset = std::uint32_t(m_bytes.size());
    m_bytes.append(data);
    Datagram datagram{{offset, std::uint32_t(data.size())}, sender, std::uint32_t(m_rows.size()), 0, false};
    // Rows are cut from the copy, so they are views into the batch.
    const QByteArrayView copy = view(datagram.bytes);
    datagram.isReply = ReplyText::forEachReplyRow(copy, [&](QLatin1String row) {
        m_rows.push_back(Span{std::uint32_t(row.data() - m_bytes.constData()), std::uint32_t(row.size())});
    });
    datagram.endRow = std::uint32_t(m_rows.size());
    m_datagrams.push_back(datagram);
}
