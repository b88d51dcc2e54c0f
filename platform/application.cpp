// The application object.
#include "application.h"

#include "controls.h"
#include "form.h"
#include "icon.h"
#include "look.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QResource>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>

namespace {

TApplication theApplication;

// The program reads no command line; Qt is handed the program's name alone.
int qtArgc = 1;
char qtProgramName[] = "tsifmig";
char* qtArgv[] = {qtProgramName, nullptr};

} // namespace

TApplication* Application = &theApplication;

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    if (!qApp)
        qtApplication_ = std::make_unique<QApplication>(qtArgc, qtArgv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Set only where the desktop's own palette would not do, so that otherwise the windows keep
    // following it.
    if (const QPalette palette =
            WindowPalette(QApplication::palette(), QApplication::style()->standardPalette());
        palette != QApplication::palette())
        QApplication::setPalette(palette);
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
    for (QDirIterator fonts(QStringLiteral(":/fonts"), QDir::Files); fonts.hasNext();) {
        const QResource font(fonts.next());
        // A font stored uncompressed is read where it lies in the program, not copied.
        if (font.compressionAlgorithm() == QResource::NoCompression)
            QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                reinterpret_cast<const char*>(font.data()), static_cast<qsizetype>(font.size())));
        else
            QFontDatabase::addApplicationFont(font.fileName());
    }
    // Menus and tooltips show the desktop's default face too, the one the windows inherit.
    QApplication::setFont(ToQFont(TFontDescription{}));
    // The windows show MAINICON; its renderings of other sizes, where there are some, are each
    // an icon of its own size, for taskbars, window switchers and dense screens.
    std::map<int, QString> renderings{{32, QStringLiteral(":/MAINICON")}};
    for (QDirIterator files(QStringLiteral(":/icons"), QDir::Files); files.hasNext();) {
        const QString file = files.next();
        renderings.try_emplace(QFileInfo(file).baseName().toInt(), file);
    }
    QApplication::setWindowIcon(IconFromRenderings(std::move(renderings)));
    // The interface is Russian whatever the desktop's language, and so are Qt's own texts
    // (context menus of the entries); without Qt's translations installed they stay English.
    static QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
}

void TApplication::Adopt(std::unique_ptr<TForm> form)
{
    forms_.push_back(std::move(form));
}

int TApplication::Run()
{
    if (TForm* main = MainForm())
        main->Show();
    QApplication::exec();
    // Windows go in the reverse order of their creation.
    while (!forms_.empty())
        forms_.pop_back();
    qtApplication_.reset();
    return 0;
}

void TApplication::Terminate()
{
    QCoreApplication::quit();
}

void TApplication::RunHandler(const std::function<void()>& handler)
{
    if (inHandler_) {
        pendingHandlers_.push_back(handler);
        return;
    }
    inHandler_ = true;
    handler();
    while (!pendingHandlers_.empty()) {
        const auto next = std::move(pendingHandlers_.front());
        pendingHandlers_.pop_front();
        next();
    }
    inHandler_ = false;
}

void TApplication::Beep()
{
    if (beep_)
        beep_();
    else
        QApplication::beep();
}
