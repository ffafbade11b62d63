#pragma once

#include <QByteArray>

// Qt Quick's OpenGL path redraws the whole window for every frame; on a rasterizer that runs
// on the processor (no GPU) that costs far more than the software scene graph, which repaints
// only what changed and draws every screen alike.

// Whether an OpenGL renderer string names a software rasterizer.
bool isSoftwareRasterizer(const QByteArray &glRenderer);

// Before the first window: picks the software scene graph when OpenGL is only a software
// rasterizer, unless the user chose a backend (QT_QUICK_BACKEND, QSG_RHI_BACKEND).
void chooseSceneGraphBackend();
