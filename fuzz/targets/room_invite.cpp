// The room invite decoder: pasted invites come from anyone. Whatever decodes must encode to JSON that
// decodes again to the same invite.
#include "FuzzInput.h"
#include "room/RoomInvite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<RoomInvite> invite = RoomInvite::fromJson(json);
    if (!invite)
        return 0;
    const QByteArray encoded = invite->toJson();
    const std::optional<RoomInvite> again = RoomInvite::fromJson(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *invite);
    return 0;
}
