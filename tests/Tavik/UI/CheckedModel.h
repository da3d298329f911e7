#pragma once
// Qt's model tester over a model for as long as this lives, with what it finds wrong collected
// instead of printed: the signals must describe every change and the answers must agree with them.

#include <QAbstractItemModelTester>
#include <QByteArray>
#include <QStringList>

#include <memory>

namespace tavik::test {

class CheckedModel {
public:
    explicit CheckedModel(QAbstractItemModel* model)
    {
        found().clear();
        m_previous = qInstallMessageHandler(&CheckedModel::collect);
        m_tester = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~CheckedModel()
    {
        m_tester.reset();
        qInstallMessageHandler(m_previous);
    }
    CheckedModel(const CheckedModel&) = delete;
    CheckedModel& operator=(const CheckedModel&) = delete;

    QString problems() const { return found().join(QLatin1Char('\n')); }

private:
    static QStringList& found()
    {
        static QStringList messages;
        return messages;
    }
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && QByteArray(context.category).startsWith("qt.modeltest"))
            found().append(text);
    }

    QtMessageHandler m_previous = nullptr;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

} // namespace tavik::test
