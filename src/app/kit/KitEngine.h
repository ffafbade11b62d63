#pragma once

class QQmlEngine;

// Readies an engine for the application's QML: loads only local content and registers the
// icon font.
void prepareQmlEngine(QQmlEngine &engine);
