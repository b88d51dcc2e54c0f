// The bound on what a paste or a drop may leave in an entry.
#include "paste_limit.h"

#include "application.h"
#include "clipboard.h"
#include "input_hold.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

namespace {

// Looks at what an entry is about to take from the clipboard, the selection or a drop before
// Qt inserts it: once inserted, a text of many megabytes costs hundreds of megabytes of layout
// and undo history. A paste within the bound is made here, with the text already fetched: the
// clipboard's owner is asked only once.
class PasteLimit : public QObject {
public:
    explicit PasteLimit(QLineEdit& entry) : QObject(&entry), entry_(entry) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
                return false;
            Paste(QClipboard::Clipboard);
            return true;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::MiddleButton ||
                !QGuiApplication::clipboard()->supportsSelection())
                return false;
            // The selection goes where the pointer is, not over the entry's own selection.
            entry_.deselect();
            entry_.setCursorPosition(
                entry_.cursorPositionAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
            Paste(QClipboard::Selection);
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasText() || !TooLong(drop->mimeData()->text().size()))
                return false;
            Application->Beep();
            drop->ignore();
            return true;
        }
        case QEvent::ContextMenu:
            ShowMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        default:
            return false;
        }
    }

private:
    bool TooLong(qsizetype pasted) const
    {
        return entry_.text().size() - entry_.selectedText().size() + pasted > kLongestPastedText;
    }

    void Paste(QClipboard::Mode mode)
    {
        if (entry_.isReadOnly())
            return;
        // Drops and screen readers' edits that come while the owner is asked wait for the
        // paste, as the mouse and the keys do; nor can anything close the window meanwhile.
        const InputHold hold;
        const std::optional<QString> text = ClipboardText(mode, kLongestPastedText);
        if (!text || TooLong(text->size()))
            Application->Beep();
        else if (!text->isEmpty() || entry_.hasSelectedText())
            entry_.insert(*text);
    }

    // Qt's own menu, with its paste made here.
    void ShowMenu(const QPoint& where)
    {
        QMenu* menu = entry_.createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (QAction* action : menu->actions())
            if (action->objectName() == QStringLiteral("edit-paste")) {
                action->disconnect();
                connect(action, &QAction::triggered, &entry_,
                        [this] { Paste(QClipboard::Clipboard); });
            }
        menu->popup(where);
    }

    QLineEdit& entry_;
};

} // namespace

void LimitPastes(QLineEdit& entry)
{
    entry.installEventFilter(new PasteLimit(entry));
}
