// The direct link's frame decoder fed an arbitrary stream in arbitrary read sizes.
#include "FuzzInput.h"
#include "directlink/FrameCodec.h"

using namespace directlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t seed = input.takeByte();
    const QByteArray stream = input.rest();
    ReadSizes sizes(seed, seed % 2 ? 7 : 300);

    FrameDecoder decoder;
    // The router's reader of the same stream: each piece must be the preamble and the frame re-encoded.
    FrameDecoder router;
    qsizetype fed = 0;
    bool stopped = false;
    while (fed < stream.size() && !stopped) {
        const qsizetype take = std::min<qsizetype>(sizes.next(), stream.size() - fed);
        decoder.buffer.append(stream.constData() + fed, take);
        router.buffer.append(stream.constData() + fed, take);
        fed += take;
        for (;;) {
            const qsizetype before = decoder.buffer.size();
            std::optional<LinkPiece> piece;
            int pieceError = -1;
            try {
                piece = router.nextPiece();
            } catch (const ZovadProtocolError &error) {
                pieceError = int(error.kind());
            }
            try {
                const std::optional<LinkFrame> frame = decoder.nextFrame();
                FUZZ_CHECK(pieceError < 0);
                FUZZ_CHECK(bool(frame) == bool(piece));
                FUZZ_CHECK(router.buffer == decoder.buffer);
                if (!frame)
                    break;
                FUZZ_CHECK(piece->type == frame->type);
                FUZZ_CHECK(piece->bytes == preamble() + encodeFrame(frame->type, frame->payload));
                const auto type = quint8(frame->type);
                FUZZ_CHECK(type >= 1 && type <= 11);
                FUZZ_CHECK(frame->payload.size() <= qsizetype(maximumFramePayload));
                // What the router re-encodes is exactly what arrived.
                const QByteArray encoded = encodeFrame(frame->type, frame->payload);
                FUZZ_CHECK(encoded.size() == frame->payload.size() + frameHeaderSize);
                FUZZ_CHECK(before - decoder.buffer.size() >= encoded.size());
            } catch (const ZovadProtocolError &error) {
                FUZZ_CHECK(pieceError == int(error.kind()));
                FUZZ_CHECK(router.buffer == decoder.buffer);
                FUZZ_CHECK(!error.description().isEmpty());
                if (error.kind() != ZovadProtocolError::Kind::unknownFrameType) {
                    // The offending bytes stay for inspection (an opening preamble accepted in the same
                    // call is gone) and the reader gives up.
                    FUZZ_CHECK(decoder.buffer.size() == before || decoder.buffer.size() == before - frameHeaderSize);
                    stopped = true;
                    break;
                }
                FUZZ_CHECK(decoder.buffer.size() < before);
            }
        }
    }
    return 0;
}
