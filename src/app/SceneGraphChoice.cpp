/*
 * Decides, before any window exists, whether Qt Quick should draw with its software scene graph.
 * It makes a throwaway OpenGL context on an offscreen surface, reads the renderer's name and
 * matches it against known software rasterizers. Whenever the probe cannot tell, Qt's own choice
 * stands.
 */
#include "app/SceneGraphChoice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

bool isSoftwareRasterizer(const QByteArray &glRenderer)
{
    // Lower case makes the match ignore case, and a substring is enough because drivers add
    // details such as versions around the name.
    const QByteArray name = glRenderer.toLower();
    for (const char *rasterizer : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (name.contains(rasterizer))
            return true;
    }
    return false;
}

void chooseSceneGraphBackend()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return;
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return;
    QOpenGLContext context;
    if (!context.create()) {
        // No OpenGL at all: the software scene graph is the one that can draw.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return;
    // The string can be read only while the context is current, and glGetString may return null,
    // which counts as not software.
    const auto *renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const bool software = renderer && isSoftwareRasterizer(QByteArray(renderer));
    context.doneCurrent();
    if (software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}
