// The toolkit's own floor for the start-up benchmark: a Qt Widgets window with one label and
// nothing of the trainer, measured the same way as the trainer.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("Цифмиг"));
    window.setWindowTitle(QStringLiteral("Цифмиг"));
    window.resize(432, 358);
    window.show();
    return QApplication::exec();
}
