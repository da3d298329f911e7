#pragma once

#include <QPainterPath>
#include <QRectF>

namespace tavik {

// The outline of an open folder: the back as an open line, the front flap as a closed figure.
struct OpenFolderShape {
    static QPainterPath path(const QRectF& rect);
};

} // namespace tavik
