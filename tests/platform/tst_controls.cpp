// The plain controls on the offscreen platform, apart from any window of the trainer.
#include "platform/forms/controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

// Checks how a button, an image and a label behave when each stands alone without a parent. The
// click tests hand key or mouse events straight to the control with sendEvent and count OnClick
// calls in a local variable. QTest pairs the slot ending in _data with the test of the same name
// and runs that test once per row.
class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void focusedButtonRunsOnSpaceAndEnter_data();
    void focusedButtonRunsOnSpaceAndEnter();
    void pictureSizesItselfToThePicture();
    void doubleClickOnALabelIsOneClick();
};

void ControlsTest::focusedButtonRunsOnSpaceAndEnter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<int>("clicks");

    QTest::newRow("Space") << int(Qt::Key_Space) << false << 1;
    QTest::newRow("Return") << int(Qt::Key_Return) << false << 1;
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << false << 1;
    // Auto-repeat marks both events of this row, so a held key must add no clicks, while the same
    // key pressed once gives 1.
    QTest::newRow("Return held down") << int(Qt::Key_Return) << true << 0;
    QTest::newRow("a letter") << int(Qt::Key_A) << false << 0;
}

void ControlsTest::focusedButtonRunsOnSpaceAndEnter()
{
    QFETCH(int, key);
    QFETCH(bool, autoRepeat);
    QFETCH(int, clicks);
    TButton button(nullptr);
    int clicked = 0;
    button.OnClick = [&clicked] { ++clicked; };
    button.show();
    button.setFocus();
    // Key focus needs an active window, so the events wait for it.
    QVERIFY(QTest::qWaitForWindowActive(&button));
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(&button, &press);
    QApplication::sendEvent(&button, &release);
    QCOMPARE(clicked, clicks);
}

void ControlsTest::pictureSizesItselfToThePicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    // Unequal sides make a swapped width and height fail the comparison.
    QImage picture(146, 139, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(path));

    TImage image(nullptr);
    // Starting at 1 by 1 away from the origin shows that only the size changes: (5, 6, 1, 1)
    // becomes (5, 6, 146, 139).
    image.setGeometry(5, 6, 1, 1);
    image.LoadPicture(path);
    image.FitToPicture();
    QCOMPARE(image.geometry(), QRect(5, 6, 146, 139));
}

// The second press of a double-click is no click: a link opens once.
void ControlsTest::doubleClickOnALabelIsOneClick()
{
    TLabel label(nullptr);
    label.resize(100, 20);
    int clicked = 0;
    label.OnClick = [&clicked] { ++clicked; };
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    // What the toolkit delivers of a double-click: press, release, double-click, release.
    const QPointF at(50, 10);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // Qt's held buttons describe the state after the event, so a release no longer includes
        // the left button, though it is still the button that caused the event.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, at, label.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&label, &event);
    }
    // Two releases arrive, so counting each one would give 2.
    QCOMPARE(clicked, 1);
}

QTEST_MAIN(ControlsTest)
#include "tst_controls.moc"
