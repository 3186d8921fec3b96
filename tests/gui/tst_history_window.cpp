// The upgrade history window: the runs as a table a keyboard and a screen reader can
// use, "Save as CSV…" writing what the command line writes, and the two menu entries
// beside "About".
#include "core/history/upgrade_history.h"
#include "gui/app/history_window.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace qv;

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Two runs: one verified, one killed mid-burn (no end), written as the recorder does.
        QFile::remove(history::filePath());
        history::HistoryWriter w;
        QVERIFY(w.appendRunStart({{"type", "run-start"}, {"run", "r1"}, {"time", "2026-03-01T10:00:00.000Z"},
                                  {"kitNetwork", "JQZ-5A21"},
                                  {"package", QJsonObject{{"source", "built-in"}, {"build", "250411"}}}}));
        for (const char *role : {"Transmitter", "Receiver"})
            QVERIFY(w.append({{"type", "unit"}, {"run", "r1"}, {"role", role}, {"name", "KZT407"},
                              {"mac", QString("02:7B:3D:10:00:0%1").arg(role[0] == 'T' ? 1 : 2)},
                              {"buildBefore", "2.1.0.250301"}, {"buildSent", "2.1.0.250411"},
                              {"buildAfter", "2.1.0.250411"}, {"result", "verified"}, {"durationMs", 41000}}));
        QVERIFY(w.append({{"type", "run-end"}, {"run", "r1"}, {"result", "finished"}, {"durationMs", 42000}}));
        QVERIFY(w.appendRunStart(
            {{"type", "run-start"}, {"run", "r2"}, {"time", "2026-03-02T09:30:00.000Z"},
             {"units", QJsonArray{QJsonObject{{"role", "Receiver"}, {"name", "KZT407-RX"}, {"mac", "02:7B:3D:10:00:02"},
                                              {"address", "127.0.0.12"}, {"buildBefore", "2.1.0.250411"}}}}}));
    }

    void tableNewestFirst()
    {
        HistoryWindow w;
        QCOMPARE(w.model()->rowCount(), 3);
        // The killed run first, its unit interrupted.
        QCOMPARE(w.model()->item(0, 2)->text(), QStringLiteral("interrupted"));
        QCOMPARE(w.model()->item(0, 8)->text(), QStringLiteral("interrupted"));
        QCOMPARE(w.model()->item(1, 1)->text(), QStringLiteral("JQZ-5A21"));
        QCOMPARE(w.model()->item(1, 8)->text(), QStringLiteral("verified"));
        QVERIFY(w.summary()->text().startsWith("2 upgrade runs"));
    }

    // Keyboard: the table has the focus, arrows move by row, Tab reaches the buttons;
    // every control a screen reader meets has a name.
    void keyboardAndScreenReader()
    {
        HistoryWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(QApplication::focusWidget(), w.table());
        QCOMPARE(w.table()->currentIndex().row(), 0);
        QTest::keyClick(w.table(), Qt::Key_Down);
        QCOMPARE(w.table()->currentIndex().row(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.saveButton());
        for (QWidget *widget : QList<QWidget *>{&w, w.table(), w.saveButton()}) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(a);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(), widget->metaObject()->className());
        }
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(w.table());
        QVERIFY(table->tableInterface());
        QCOMPARE(table->tableInterface()->rowCount(), 3);
        QVERIFY(table->tableInterface()->columnCount() == 10);
        // A picture of it for a look at each resolution (QT_FONT_DPI), when asked.
        if (const QString dir = qEnvironmentVariable("QV_SHOTS"); !dir.isEmpty())
            QVERIFY(w.grab().save(dir + QStringLiteral("/history-window-%1dpi.png").arg(w.logicalDpiX())));
    }

    void saveAsCsvWritesWhatTheCommandLineDoes()
    {
        QTemporaryDir dir;
        HistoryWindow w;
        const QString path = dir.filePath("h.csv");
        QVERIFY(w.saveCsv(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), history::toCsv(history::readHistory().runs));
    }

    // Beside "About": the history entry opens one window (a second time, the same one).
    void menuEntries()
    {
        QWidget window;
        addHistoryActions(&window);
        QStringList texts;
        for (QAction *a : window.actions())
            texts << a->text();
        QCOMPARE(texts, (QStringList{"Upgrade history…", "Save support bundle…"}));
        window.actions().first()->trigger();
        window.actions().first()->trigger();
        QCOMPARE(window.findChildren<HistoryWindow *>().size(), 1);
        QVERIFY(window.findChild<HistoryWindow *>()->isVisible());
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "tst_history_window.moc"
