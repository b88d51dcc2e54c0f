// Hands addresses to the desktop through Qt's desktop services (xdg-open on a freedesktop
// desktop), keeping every failure silent.
#include "shell.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

void DiscardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// While it lives, Qt's warnings are dropped and the standard output and error streams lead to
// /dev/null, so that a launcher started meanwhile, which inherits them, prints nothing to the
// user's terminal either. Streams that are closed stay closed.
class QuietOutput {
public:
    QuietOutput() : previousHandler_(qInstallMessageHandler(DiscardMessage))
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0)
            return;
        for (int i = 0; i < kStreams; ++i) {
            const int stream = i + 1;
            if (stream == null)
                continue;
            saved_[i] = fcntl(stream, F_DUPFD_CLOEXEC, 3);
            if (saved_[i] >= 0)
                dup2(null, stream);
        }
        close(null);
    }

    ~QuietOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < kStreams; ++i) {
            if (saved_[i] < 0)
                continue;
            dup2(saved_[i], i + 1);
            close(saved_[i]);
        }
        qInstallMessageHandler(previousHandler_);
    }

    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    static constexpr int kStreams = 2; // standard output (1) and standard error (2)
    QtMessageHandler previousHandler_;
    int saved_[kStreams] = {-1, -1};
};

} // namespace

bool ShellExecuteA(void*, const char* operation, const char* file, const char*, const char*, int)
{
    if (!file || (operation && std::strcmp(operation, "open") != 0))
        return false;
    const QUrl url(QString::fromUtf8(file), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QuietOutput quiet;
    return QDesktopServices::openUrl(url);
}
