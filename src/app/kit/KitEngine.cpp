/*
 * Installs the local-only network factory on an engine that has none yet and calls up the symbols
 * singleton.
 */
#include "app/kit/KitEngine.h"

#include "app/kit/LocalNetworkAccess.h"
#include "app/kit/Symbols.h"

#include <QQmlEngine>

namespace {
// An engine does not own its factory, so a static one can serve several engines.
LocalOnlyNetworkAccessManagerFactory s_factory;
}

void prepareQmlEngine(QQmlEngine &engine)
{
    if (!engine.networkAccessManagerFactory())
        engine.setNetworkAccessManagerFactory(&s_factory);
    Symbols::instance();
}
