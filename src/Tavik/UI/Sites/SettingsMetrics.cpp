/*
 * Sizes the label column that settings rows share. The row titles are measured in one label font
 * at the current scale, and the widest of them sets the width each label is fixed to. The titles
 * are collected once, but the font and width are worked out on each call, so a label keeps its old
 * size after a scale change until refresh() runs.
 */
#include "Tavik/UI/Sites/SettingsMetrics.h"

#include "Tavik/App/Typography.h"

#include <QCoreApplication>
#include <QFontMetricsF>

#include <cmath>

namespace tavik {

namespace {

QFont labelFont(double scale)
{
    QFont font = Typography::sized(QFont(), Typography::fontSize(11, scale));
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

const QStringList& SettingsMetrics::labels()
{
    // Filled on the first call and then kept, so the translator has to be installed before that
    // for the widths to fit the translated titles.
    static const QStringList titles = [] {
        QStringList out;
        for (const char* key : {"이름",
                                "서버 주소",
                                "태그",
                                "아이콘",
                                "주의 등급",
                                "색상",
                                "사용자",
                                "포트",
                                "인증 방식",
                                "SSH 키",
                                "점프 호스트",
                                "파일명 인코딩",
                                "덮어쓰기 전 사본 생성",
                                "원격 휴지통 사용",
                                "호스트 키 기억 안 함",
                                "기본 원격 경로",
                                "업로드 후 자동실행 명령",
                                "핀 경로",
                                "권한 필요 경로",
                                "서버",
                                "보낼 공개키",
                                "장치",
                                "속도",
                                "데이터 비트",
                                "정지 비트",
                                "패리티",
                                "흐름 제어"})
            out.append(QCoreApplication::translate("Tavik", key));
        return out;
    }();
    return titles;
}

int SettingsMetrics::labelWidth(const QStringList& titles, double scale)
{
    const QFontMetricsF metrics(labelFont(scale));
    // An empty list starts from 96, which becomes 98 with the 2 added below.
    double widest = titles.isEmpty() ? 96 : 0;
    for (const QString& title : titles)
        widest = std::max(widest, metrics.horizontalAdvance(title));
    // Rounding up keeps a fractional advance from being cut: 71.3 becomes 72, and 74 with the
    // spare 2.
    return int(std::ceil(widest)) + 2;
}

int SettingsMetrics::labelWidth()
{
    return labelWidth(labels(), Typography::shared().scale());
}

SettingsMetrics::Label::Label(const QString& title, QWidget* parent) : QLabel(title, parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setWordWrap(false);
    refresh();
}

void SettingsMetrics::Label::refresh()
{
    // This must be the font labelWidth() measures with, or the widest title could outgrow the
    // column.
    setFont(labelFont(Typography::shared().scale()));
    setFixedWidth(labelWidth());
}

} // namespace tavik
