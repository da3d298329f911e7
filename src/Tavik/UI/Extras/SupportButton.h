#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace tavik {

class LinkLabel;
class SupportHeart;

// A heart and a short label that open the support page. Label, tooltip and address come from the
// support link in the running language unless a title or tooltip is given.
class SupportButton : public QWidget {
    Q_OBJECT

public:
    explicit SupportButton(std::optional<QString> title = std::nullopt,
                           std::optional<QString> tooltip = std::nullopt, QWidget* parent = nullptr);

    QString title() const;
    QUrl destination() const;
    SupportHeart* heart() const { return m_heart; }
    LinkLabel* link() const { return m_link; }

protected:
    // A click anywhere on the button, the heart included, opens the page.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SupportHeart* m_heart;
    LinkLabel* m_link;
};

} // namespace tavik
