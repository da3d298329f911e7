#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tavik {

class DayChange;

class AppState;

// The workspace while no session is active: a dark sky-and-sea backdrop whose horizon follows the
// artwork, the artwork (or the application's name), the text of the day, and, while the catalogue
// has no sites, a button that imports the hosts of the SSH client configuration.
class EmptyWorkspace : public QWidget {
    Q_OBJECT

public:
    static inline const QColor skyHigh{10, 26, 46};
    static inline const QColor skyLow{6, 19, 32};
    static inline const QColor seaHigh{4, 15, 28};
    static inline const QColor seaDeep{2, 9, 20};

    struct Layout {
        double side = 0;
        double topInset = 0;
        double horizon = 0; // a fraction of the height
    };

    explicit EmptyWorkspace(AppState& state, QWidget* parent = nullptr);

    static Layout layout(QSizeF area, bool hasSites);
    // The artwork, made once per process: a picture beside the program, else the drawn one; none when
    // that picture is unreadable.
    static const std::optional<QImage>& artwork();
    // The font the text of the day is drawn in, at the shared font scale.
    static QFont wordFont();
    // The day's text as shown: `lines` lines at most of `width`, the last ending in "…" when
    // there was more.
    static QString shownWord(const QString& text, const QFont& font, int width, int lines);
    static constexpr int wordLines = 4;
    DayChange& dayChange() const { return *m_day; }

    QPushButton* importButton() const { return m_import; }
    QLabel* wordText() const { return m_wordText; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void relayout();
    void importHosts();

    AppState& m_state;
    QLabel* m_artwork = nullptr;
    QWidget* m_word = nullptr;
    QLabel* m_wordText = nullptr;
    QLabel* m_wordSource = nullptr;
    QString m_fullWord;
    DayChange* m_day = nullptr;
    QPushButton* m_import = nullptr;
};

} // namespace tavik
