#pragma once

#include <QLabel>
#include <QUrl>

namespace tavik {

// A plain-text label that looks like a link and opens its address in the default browser (or
// mail program) when clicked, or when Space or Return is pressed while it holds the keyboard.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    LinkLabel(const QString& text, QUrl url, QWidget* parent = nullptr);

    const QUrl& url() const { return m_url; }
    void setUrl(QUrl url) { m_url = std::move(url); }
    // Opens the address.
    void open();

signals:
    void activated(const QUrl& url);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QUrl m_url;
};

} // namespace tavik
