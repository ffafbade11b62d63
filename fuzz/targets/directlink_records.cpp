// The direct link's three JSON records: strict decoding, and whatever decodes encodes and decodes again
// to the same record.
#include "FuzzInput.h"
#include "directlink/LinkRecords.h"

using namespace directlink;

// The first byte modulo 3 picks the record type and the remaining bytes are its JSON, so one
// corpus reaches all three decoders. Input that a decoder refuses ends the run without a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    // A byte of 4 selects the offer. Empty input yields 0, so it tries an AuthRequest on empty
    // JSON.
    const uint8_t which = input.takeByte() % 3;
    const QByteArray json = input.rest();
    switch (which) {
    case 0:
        if (const std::optional<AuthRequest> request = AuthRequest::fromJson(json)) {
            const std::optional<AuthRequest> again = AuthRequest::fromJson(request->toJson());
            FUZZ_CHECK(again.has_value());
            // Records are compared through their JSON, which relies on toJson() writing the same
            // text for equal records.
            FUZZ_CHECK(again->toJson() == request->toJson());
        }
        break;
    case 1:
        if (const std::optional<OfferPayload> offer = OfferPayload::fromJson(json)) {
            const std::optional<OfferPayload> again = OfferPayload::fromJson(offer->toJson());
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(again->toJson() == offer->toJson());
        }
        break;
    default:
        if (const std::optional<SecureInvite> invite = SecureInvite::fromJson(json)) {
            const std::optional<SecureInvite> again = SecureInvite::fromJson(invite->toJson());
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(again->toJson() == invite->toJson());
        }
        break;
    }
    return 0;
}
