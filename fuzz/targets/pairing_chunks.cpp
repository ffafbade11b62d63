// Bluetooth chunk reassembly: arbitrary chunks never build a message above the limit, and a message cut
// by chunk() comes back whole.
#include "FuzzInput.h"
#include "bluetooth/PhonePairingProtocol.h"

using namespace PhonePairingProtocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const int maxLength = input.takeByte() % 200 + 1;
    const QByteArray bytes = input.rest();

    // The input as a sequence of writes: a length byte, then that many bytes.
    Reassembler reassembler;
    for (qsizetype pos = 0; pos < bytes.size();) {
        const qsizetype length = std::min<qsizetype>(quint8(bytes.at(pos)), bytes.size() - pos - 1);
        const QByteArray write = bytes.mid(pos + 1, length);
        pos += 1 + length;
        if (const std::optional<QByteArray> message = reassembler.append(write))
            FUZZ_CHECK(message->size() <= maxMessageSize);
        FUZZ_CHECK(reassembler.buffer().size() <= maxMessageSize);
    }

    // The input as one message sent in chunks.
    const QList<QByteArray> chunks = chunk(bytes, maxLength);
    Reassembler receiver;
    std::optional<QByteArray> whole;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        FUZZ_CHECK(chunks[i].size() <= std::max(2, maxLength));
        whole = receiver.append(chunks[i]);
        FUZZ_CHECK(whole.has_value() == (i == chunks.size() - 1) || bytes.size() > maxMessageSize);
    }
    if (bytes.size() <= maxMessageSize)
        FUZZ_CHECK(whole == bytes);
    return 0;
}
