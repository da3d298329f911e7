#pragma once

#include "Tavik/Features/Files/DiffStatus.h"
#include "Tavik/Features/Files/FileNode.h"

#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QRectF>
#include <QString>

namespace tavik {

// One row of a file pane: chevron, icon, name, the trailing state (listing, failure or size) and
// the comparison mark, indented by depth. Rows are drawn by the file list; this value holds what
// one row shows and where its parts lie. Boxes and paddings are fixed; fonts follow the scale.
class FileRow {
public:
    enum class Trailing { nothing, activity, error, size };

    static constexpr double depthStep = 13;
    static constexpr double leadingBase = 6;
    static constexpr double trailingPadding = 8;
    static constexpr double verticalPadding = 2;
    static constexpr double spacing = 4;
    static constexpr double disclosureWidth = 10;
    static constexpr double iconWidth = 12;
    static constexpr double minimumGap = 6;

    FileRow(FileNodePtr node, bool isSelected, DiffStatus diff);

    const FileNodePtr& node() const { return m_node; }
    bool isSelected() const { return m_isSelected; }
    DiffStatus diff() const { return m_diff; }

    double leadingPadding() const;
    // "chevron.down" or "chevron.right" for a folder; empty (a clear box) for anything else.
    QString disclosureSymbol() const;
    QString iconSymbol() const;
    Trailing trailing() const;
    // The file size as a file size is shown; empty when the row shows none.
    QString sizeText() const;

    static QFont nameFont(double scale);
    static QFont sizeFont(double scale);
    static double chevronSize(double scale);
    static double iconSize(bool isRoot, double scale);
    static int height(double scale);

    QRectF disclosureRect(const QRectF& row) const;
    QRectF trailingRect(const QRectF& row, double scale) const;
    QRectF diffRect(const QRectF& row) const;

    // `spinnerTurn`: how far the loading arc has turned, in degrees clockwise.
    void paint(QPainter& painter, const QRectF& row, const QPalette& palette, double scale,
               int spinnerTurn = 0) const;

private:
    FileNodePtr m_node;
    bool m_isSelected;
    DiffStatus m_diff;
};

} // namespace tavik
