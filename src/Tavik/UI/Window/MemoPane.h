#pragma once

#include <QUuid>
#include <QWidget>

class QPlainTextEdit;

namespace tavik {

class MemoStore;

// The memo tab: one free text per site, written through to the memo store on every edit.
class MemoPane : public QWidget {
    Q_OBJECT

public:
    MemoPane(MemoStore& store, const QUuid& siteID, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return m_editor; }
    static QString placeholder();

private:
    void pull();
    void applyFont();

    MemoStore& m_store;
    QUuid m_siteID;
    QPlainTextEdit* m_editor = nullptr;
    bool m_pushing = false;
};

} // namespace tavik
