#pragma once

// The kind of a local address. Declared here so the room can use it without depending on the direct link;
// the direct link's service type re-exports it as MacLinkService::NetworkKind.
enum class NetworkKind { lan, servingHotspot, joinedHotspot };
