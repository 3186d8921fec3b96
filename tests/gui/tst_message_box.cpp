// The tool's own message box: modes, results, keys, layout and look.
#include "gui/controls/message_box.h"
#include "gui_test_util.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace qv;

namespace {

// Runs the shared box; `act` runs once its window is up.
int runBox(const std::function<void(MessageNewBoxWindow *)> &act, QWidget *owner = nullptr)
{
    bool acted = false;
    std::function<void()> poll;
    poll = [&] {
        if (MessageNewBoxWindow *w = SharedMessageBox.window(); w && w->isVisible()) {
            acted = true;
            act(w);
        } else {
            QTimer::singleShot(10, poll);
        }
    };
    QTimer::singleShot(0, poll);
    const int result = SharedMessageBox.DoModal(owner);
    if (!acted)
        qWarning("box ended before the test acted");
    return result;
}

TextItem question()
{
    TextItem t;
    t.text = QStringLiteral("Connect to  ''AB1''  device?");
    t.size = 13.0f;
    t.offsetY = -100.0f;
    return t;
}

} // namespace

class TstMessageBox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        SharedMessageBox.item = question();
        SharedMessageBox.SingleButton = false;
    }
    void noticeThenQuestion();
    void answers();
    void keyboard();
    void exposesItsText();
    void layoutRule();
    void lookAndPlace();
};

void TstMessageBox::noticeThenQuestion()
{
    SharedMessageBox.SingleButton = true;
    bool okOnly = false;
    const int r = runBox([&](MessageNewBoxWindow *w) {
        okOnly = w->okButton()->isVisible() && !w->yesButton()->isVisible() && !w->noButton()->isVisible();
        w->okButton()->click();
    });
    QVERIFY(okOnly);
    QCOMPARE(r, 2);
    QVERIFY(!SharedMessageBox.SingleButton);

    bool questionButtons = false;
    runBox([&](MessageNewBoxWindow *w) {
        questionButtons = w->yesButton()->isVisible() && w->noButton()->isVisible() && !w->okButton()->isVisible();
        w->noButton()->click();
    });
    QVERIFY(questionButtons);
    // The text item stays between runs.
    QCOMPARE(SharedMessageBox.item.text, question().text);
}

void TstMessageBox::answers()
{
    QCOMPARE(runBox([](MessageNewBoxWindow *w) { w->yesButton()->click(); }), 1);
    QCOMPARE(runBox([](MessageNewBoxWindow *w) { w->noButton()->click(); }), 2);
    QCOMPARE(runBox([](MessageNewBoxWindow *w) { w->close(); }), 2);
    // A real mouse click on YES.
    QCOMPARE(runBox([](MessageNewBoxWindow *w) {
                 QTest::mouseClick(w->yesButton(), Qt::LeftButton, {}, w->yesButton()->rect().center());
             }),
             1);
}

// The focus starts on YES (on NO where asked, on OK in a notice); Return and Space
// press the focused button, Tab moves between YES and NO, Escape answers NO or OK.
// Keys sent to the box itself never answer YES.
void TstMessageBox::keyboard()
{
    struct Case {
        const char *name;
        bool notice;
        bool focusNo;
        QList<Qt::Key> keys;  // to the focused widget
        const char *focused;  // the button the focus starts on
        int result;
        bool pointerOnYes = false;  // the pointer rests over YES before the keys
    };
    const QList<Case> cases = {
        {"Return on YES", false, false, {Qt::Key_Return}, "YES", 1},
        {"Enter on YES", false, false, {Qt::Key_Enter}, "YES", 1},
        {"Space on YES", false, false, {Qt::Key_Space}, "YES", 1},
        {"Tab then Return", false, false, {Qt::Key_Tab, Qt::Key_Return}, "YES", 2},
        {"Escape", false, false, {Qt::Key_Escape}, "YES", 2},
        {"focus on NO, Return", false, true, {Qt::Key_Return}, "NO", 2},
        // Where the pointer rests lights YES but never decides what Return answers.
        {"focus on NO, pointer over YES, Return", false, true, {Qt::Key_Return}, "NO", 2, true},
        {"focus on NO, Shift+Tab, Return", false, true, {Qt::Key_Backtab, Qt::Key_Return}, "NO", 1},
        {"notice, Return", true, false, {Qt::Key_Return}, "OK", 2},
        {"notice, Escape", true, false, {Qt::Key_Escape}, "OK", 2},
    };
    for (const Case &c : cases) {
        SharedMessageBox.SingleButton = c.notice;
        SharedMessageBox.FocusNo = c.focusNo;
        QString focused;
        const int r = runBox([&](MessageNewBoxWindow *w) {
            w->activateWindow();
            QTRY_VERIFY(QApplication::focusWidget() != nullptr);
            if (c.pointerOnYes) {
                QTest::mouseMove(w->yesButton());
                QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                QApplication::sendEvent(w->yesButton(), &enter);
            }
            if (auto *b = qobject_cast<QPushButton *>(QApplication::focusWidget()))
                focused = b->text();
            for (Qt::Key key : c.keys)
                QTest::keyClick(QApplication::focusWidget(), key);
            // A key that answered nothing leaves the box to NO.
            QTimer::singleShot(200, w, [w] {
                if (w->isVisible())
                    w->noButton()->click();
            });
        });
        QCOMPARE(focused, QString::fromLatin1(c.focused));
        QVERIFY2(r == c.result, c.name);
        QVERIFY(!SharedMessageBox.FocusNo);
    }
    // Keys that reach the box itself, with no button focused, answer nothing.
    bool stillOpen = false;
    const int r = runBox([&](MessageNewBoxWindow *w) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
            QTest::keyClick(w, key);
        stillOpen = w->isVisible();
        w->noButton()->click();
    });
    QVERIFY(stillOpen);
    QCOMPARE(r, 2);
}

// A screen reader finds the painted text: the message as the box's name, with its
// second text in its description; each button is named by its caption.
void TstMessageBox::exposesItsText()
{
    SharedMessageBox.item.text = QStringLiteral("                A new version of firmware is now available.\nPlease do not  switch off");
    SharedMessageBox.item.hasSecondText = true;
    SharedMessageBox.item.secondText = QStringLiteral("    Rx_firmware Version : 2.1\r\n    Tx_firmware Version : 2.1");
    QString name, description;
    QStringList buttons;
    QAccessible::Role role = QAccessible::NoRole;
    runBox([&](MessageNewBoxWindow *w) {
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(w);
        role = box->role();
        name = box->text(QAccessible::Name);
        description = box->text(QAccessible::Description);
        for (int i = 0; i < box->childCount(); ++i)
            if (box->child(i)->role() == QAccessible::Button && !box->child(i)->state().invisible)
                buttons << box->child(i)->text(QAccessible::Name);
        w->noButton()->click();
    });
    SharedMessageBox.item.hasSecondText = false;
    QCOMPARE(role, QAccessible::Dialog);
    QCOMPARE(name, QStringLiteral("A new version of firmware is now available. Please do not switch off"));
    QCOMPARE(description, name + QStringLiteral(" Rx_firmware Version : 2.1 Tx_firmware Version : 2.1"));
    QCOMPARE(buttons, (QStringList{QStringLiteral("YES"), QStringLiteral("NO")}));
}

// Font height (a cell height), line step, the g factor and the second text's place
// by resolution; only the first line decides the centring.
void TstMessageBox::layoutRule()
{
    SharedMessageBox.item.text = QStringLiteral("short\nmuch longer second\nthird");
    SharedMessageBox.item.hasSecondText = true;
    SharedMessageBox.item.secondText = QStringLiteral("    RX\r\n    TX");
    BoxTextLayout low, high;
    QString single;
    runBox([&](MessageNewBoxWindow *w) {
        low = w->layoutFor(96);
        high = w->layoutFor(144);
        SharedMessageBox.item.text = QStringLiteral("short");
        single = QString::number(w->layoutFor(96).text.x());
        w->noButton()->click();
    });
    QCOMPARE(low.lineStep, 20);
    QCOMPARE(high.lineStep, 30);
    QCOMPARE(low.fontHeight, 23);   // 13 x 1.8
    QCOMPARE(high.fontHeight, 32);  // 13 x 2.5
    // The height is the font's cell, not its em: ascent + descent fit in it.
    QVERIFY(QFontMetrics(low.font).height() <= 23);
    QVERIFY(QFontMetrics(low.font).height() >= 21);
    QCOMPARE(QString::number(low.text.x()), single);
    // offset y -100: the second text 50 and 80 px below the message.
    QCOMPARE(low.second.y() - low.text.y(), 50);
    QCOMPARE(high.second.y() - high.text.y(), 80);
    QCOMPARE(low.second.x(), low.text.x());
    QCOMPARE(low.lineExtents.size(), 5);
    SharedMessageBox.item.hasSecondText = false;
}

void TstMessageBox::lookAndPlace()
{
    QWidget owner;
    owner.setGeometry(100, 100, 900, 700);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QImage shot;
    QPoint centre;
    QRect textArea;
    QRegion shape;
    runBox(
        [&](MessageNewBoxWindow *w) {
            shot = w->grab().toImage();
            centre = w->frameGeometry().center();
            const auto l = w->layoutFor(96);
            textArea = QRect(l.text, QSize(w->width() - 2 * l.text.x(), 30));
            shape = w->mask();
            w->noButton()->click();
        },
        &owner);
    QVERIFY(!shot.isNull());
    QCOMPARE(shot.pixelColor(shot.width() / 2, 5), QColor(95, 101, 106));
    QVERIFY(qvtest::hasColour(shot, textArea, Qt::white));
    // Rounded corners: the shape leaves the corner pixels out.
    QVERIFY(!shape.contains(QPoint(1, 1)));
    QVERIFY(!shape.contains(QPoint(shot.width() - 2, shot.height() - 2)));
    QVERIFY(shape.contains(QPoint(shot.width() / 2, 1)));
    QVERIFY(shape.contains(QPoint(1, shot.height() / 2)));
    // The corners are transparent in the window's own pixels too, for a desktop that
    // does not cut a window to its mask; inside the shape the box is opaque.
    QCOMPARE(shot.pixelColor(1, 1).alpha(), 0);
    QCOMPARE(shot.pixelColor(shot.width() - 2, shot.height() - 2).alpha(), 0);
    QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() / 2).alpha(), 255);
    QVERIFY(qAbs(centre.x() - owner.frameGeometry().center().x()) <= 2);
    QVERIFY(qAbs(centre.y() - owner.frameGeometry().center().y()) <= 2);
}

QTEST_MAIN(TstMessageBox)
#include "tst_message_box.moc"
