#include "Tavik/UI/Window/MemoPane.h"

#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/Memos/MemoStore.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tavik {

MemoPane::MemoPane(MemoStore& store, const QUuid& siteID, QWidget* parent)
    : QWidget(parent), m_store(store), m_siteID(siteID)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("memoEditor"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setPlaceholderText(placeholder());
    m_editor->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_editor);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    pull();
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_pushing = true;
        m_store.set(m_editor->toPlainText(), m_siteID);
        m_pushing = false;
    });
    connect(&m_store, &MemoStore::memosChanged, this, [this] {
        if (!m_pushing)
            pull();
    });
    applyFont();
    connect(&Typography::shared(), &Typography::scaleChanged, this, &MemoPane::applyFont);
}

QString MemoPane::placeholder()
{
    return localized(
        "작업 메모 - 이 사이트에 남기실 메모를 작성하세요. 이 메모는 앱을 재실행해도 남아있습니다.");
}

void MemoPane::pull()
{
    const QString text = m_store.memo(m_siteID);
    if (text != m_editor->toPlainText()) {
        const QSignalBlocker block(m_editor);
        m_editor->setPlainText(text);
    }
}

void MemoPane::applyFont()
{
    m_editor->setFont(Typography::shared().font(13));
}

} // namespace tavik
