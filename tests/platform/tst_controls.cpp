// The plain controls on the offscreen platform, apart from any window of the trainer.
#include "platform/controls.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void pictureSizesItselfToThePicture();
};

void ControlsTest::pictureSizesItselfToThePicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    QImage picture(146, 139, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(path));

    TImage image(nullptr);
    image.setGeometry(5, 6, 1, 1);
    image.LoadPicture(path);
    image.FitToPicture();
    QCOMPARE(image.geometry(), QRect(5, 6, 146, 139));
}

QTEST_MAIN(ControlsTest)
#include "tst_controls.moc"
