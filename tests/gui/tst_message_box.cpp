// The tool's own message box: modes, results, keys, layout and look.
#include "gui/controls/message_box.h"
#include "gui_test_util.h"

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
    void keysDoNothing();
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

void TstMessageBox::keysDoNothing()
{
    bool stillOpen = false;
    const int r = runBox([&](MessageNewBoxWindow *w) {
        for (QWidget *target : {static_cast<QWidget *>(w), static_cast<QWidget *>(w->yesButton())}) {
            target->setFocus();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space})
                QTest::keyClick(target, key);
        }
        stillOpen = w->isVisible();
        w->noButton()->click();
    });
    QVERIFY(stillOpen);
    QCOMPARE(r, 2);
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
    QVERIFY(qAbs(centre.x() - owner.frameGeometry().center().x()) <= 2);
    QVERIFY(qAbs(centre.y() - owner.frameGeometry().center().y()) <= 2);
}

QTEST_MAIN(TstMessageBox)
#include "tst_message_box.moc"
