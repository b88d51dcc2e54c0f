// The application object.
#include "application.h"

#include "bridge_gate.h"
#include "controls.h"
#include "form.h"
#include "input_hold.h"
#include "look.h"
#include "platform/desktop/icon.h"
#include "platform/presentation/task_scheduling.h"
#include "spinedit.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QResource>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

TApplication theApplication;

// The program reads no command line; Qt is handed the program's name alone.
int qtArgc = 1;
char qtProgramName[] = "tsifmig";
char* qtArgv[] = {qtProgramName, nullptr};

// Messages Qt gives while it connects to the display, held back until it is known whether it
// could: a display Qt cannot reach is a fatal error to it, reported with advice meant for a
// broken installation, and the process aborts.
QtMessageHandler passOnMessage = nullptr;
std::vector<std::pair<QtMsgType, QString>> startUpMessages;

void ReportNoDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    QByteArray where;
    if (!platform.isEmpty() && platform != "xcb")
        where = "the \"" + platform + "\" platform could not be started";
    else if (display.isEmpty())
        where = "DISPLAY is not set";
    else
        where = "cannot connect to \"" + display + '"';
    std::fprintf(stderr, "%s: no display to show the windows on (%s)\n", qtProgramName,
                 where.constData());
}

void HoldStartUpMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        startUpMessages.emplace_back(type, message);
        return;
    }
    ReportNoDisplay();
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// A write to a connection whose other end has gone fails with EPIPE instead of killing the
// process. The display's server can go between two writes of the toolkit, before it has read
// that the connection ended; the failed write then breaks the connection as the end would, and
// the toolkit reports it and ends the process with status 1. Programs started from here, the
// links' browser and mail program, get the default back from the desktop services.
void KeepBrokenConnectionsFromKilling()
{
    std::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<QApplication> ConnectToDisplay()
{
    passOnMessage = qInstallMessageHandler(HoldStartUpMessage);
    auto application = std::make_unique<QApplication>(qtArgc, qtArgv);
    qInstallMessageHandler(passOnMessage);
    for (const auto& [type, message] : std::exchange(startUpMessages, {})) {
        if (passOnMessage)
            passOnMessage(type, QMessageLogContext(), message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(message));
    }
    return application;
}

// The interface is Russian whatever the desktop's language, and so are Qt's own texts: the
// entries' and the memo's context menus and the names of the controls' actions that screen
// readers are told; without Qt's translations installed they stay English. They are loaded
// when first wanted, at the first context menu or when a screen reader turns accessibility on,
// not at start-up.
class QtTexts : public QObject, public QAccessible::ActivationObserver {
public:
    static void LoadWhenNeeded()
    {
        QtTexts& texts = Instance();
        if (texts.loaded_)
            return;
        if (!std::exchange(texts.observing_, true))
            QAccessible::installActivationObserver(&texts);
        if (QAccessible::isActive())
            texts.Load();
        else
            qApp->installEventFilter(&texts);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Before the control builds its menu.
        if (event->type() == QEvent::ContextMenu)
            Load();
        return false;
    }

private:
    static QtTexts& Instance()
    {
        static QtTexts texts;
        return texts;
    }

    void accessibilityActiveChanged(bool active) override
    {
        if (active)
            Load();
    }

    void Load()
    {
        if (std::exchange(loaded_, true))
            return;
        if (qApp)
            qApp->removeEventFilter(this);
        if (translator_.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"),
                             QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&translator_);
    }

    QTranslator translator_;
    bool loaded_ = false;
    bool observing_ = false;
};

} // namespace

TApplication* Application = &theApplication;

TApplication::TApplication() = default;

TApplication::~TApplication()
{
    if (!qtApplication_ && forms_.empty())
        return;
    // Still running: exit() was called from inside the loop. What is kept here stays
    // reachable, so a leak check at exit does not count it, and is never destroyed.
    // The process is ending anyway: a failed allocation here changes nothing.
    // NOLINTBEGIN(bugprone-unhandled-exception-at-new)
    [[maybe_unused]] static auto* const abandonedForms =
        new std::vector<std::unique_ptr<TForm>>(std::move(forms_));
    // NOLINTEND(bugprone-unhandled-exception-at-new)
    [[maybe_unused]] static QApplication* const abandonedToolkit = qtApplication_.release();
}

void TApplication::Initialize()
{
    KeepBrokenConnectionsFromKilling();
    if (!qApp)
        qtApplication_ = ConnectToDisplay();
    // Before the message loop first runs, when the accessibility bridge may first try to join.
    GateAccessibilityBridge();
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
    // an icon of its own size, for taskbars, window switchers and dense screens, from just after
    // the first frame.
    std::map<int, QString> renderings{{32, QStringLiteral(":/MAINICON")}};
    for (QDirIterator files(QStringLiteral(":/icons"), QDir::Files); files.hasNext();) {
        const QString file = files.next();
        renderings.try_emplace(QFileInfo(file).baseName().toInt(), file);
    }
    SetApplicationIcon(std::move(renderings), 32);
    QtTexts::LoadWhenNeeded();
}

void TApplication::Adopt(std::unique_ptr<TForm> form)
{
    forms_.push_back(std::move(form));
}

int TApplication::Run()
{
    terminated_ = false;
    if (TForm* main = MainForm())
        main->Show();
    QApplication::exec();
    // Windows go in the reverse order of their creation.
    while (!forms_.empty())
        forms_.pop_back();
    qtApplication_.reset();
    terminated_ = false;
    return 0;
}

void TApplication::Terminate()
{
    terminated_ = true;
    QCoreApplication::quit();
}

void TApplication::RunHandler(const std::function<void()>& handler)
{
    if (terminated_)
        return;
    if (inHandler_) {
        pendingHandlers_.push_back(handler);
        return;
    }
    {
        // Drops, input methods and screen readers wait too, and come first when it ends.
        const InputHold hold;
        inHandler_ = true;
        Handle(handler);
        while (!pendingHandlers_.empty() && !terminated_) {
            const auto next = std::move(pendingHandlers_.front());
            pendingHandlers_.pop_front();
            Handle(next);
        }
        pendingHandlers_.clear();
        inHandler_ = false;
    }
    WakeForHeldInput();
}

void TApplication::Handle(const std::function<void()>& handler)
{
    // The controls have no meta-objects of their own, so Qt's casts cannot tell them apart.
    for (QWidget* window : QApplication::topLevelWidgets())
        for (QWidget* control : window->findChildren<QWidget*>())
            if (auto* spin = dynamic_cast<TSpinEdit*>(control))
                spin->BringIntoRange();
    // A handler that commits a frame is a task: real-time priority until it returns.
    const TaskScheduling::Handler task;
    handler();
}

void TApplication::HoldClose(TForm* form)
{
    // In its place among the clicks that came during the wait.
    pendingHandlers_.emplace_back([window = QPointer<TForm>(form)] {
        if (window)
            window->Close();
    });
}

void TApplication::WakeForHeldInput()
{
    // Qt keeps the input held back during the wait in its queues and looks at them again only
    // when the loop wakes; without this, that is when the display next sends anything.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

void TApplication::Beep()
{
    if (beep_)
        beep_();
    else
        QApplication::beep();
}
