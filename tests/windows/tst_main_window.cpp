// placeholder
#include <QTest>
class SpinEditTest : public QObject { Q_OBJECT };
QTEST_MAIN(SpinEditTest)
#include "tst_main_window.moc"
