// The bound on what a paste or a drop may leave in an entry.
#include "paste_limit.h"

#include "application.h"
#include "clipboard.h"
#include "drops.h"
#include "input_hold.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

// How much text the entry's undo history may hold, in UTF-16 code units taken out and put in
// (Qt keeps some 20 bytes for each): beyond it the history is forgotten, so that pastes over
// pastes do not pile up hundreds of megabytes. A paste that would go past it is made without
// its own undo step, as setting the text anew is.
constexpr qsizetype kUndoHistoryBound = 100'000;

// Qt's menu action texts, as Qt's translations have them.
QString EditText(const char* text, std::optional<QKeySequence::StandardKey> key = std::nullopt)
{
    QString shown = QCoreApplication::translate("QLineEdit", text);
    if (key && !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
        shown += u'\t' + QKeySequence(*key).toString(QKeySequence::NativeText);
    return shown;
}

// Looks at what an entry is about to take from the clipboard, the selection or a drop before
// Qt inserts it: once inserted, a text of many megabytes costs hundreds of megabytes of layout
// and undo history. A paste within the bound is made here, with the text already fetched: the
// clipboard's owner is asked only once.
class PasteLimit : public QObject {
public:
    explicit PasteLimit(QLineEdit& entry)
        : QObject(&entry), entry_(entry), size_(entry.text().size())
    {
        connect(&entry, &QLineEdit::textEdited, this, [this] { edited_ = true; });
        connect(&entry, &QLineEdit::textChanged, this, &PasteLimit::TextChanged);
    }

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
        if (!text || TooLong(text->size())) {
            Application->Beep();
        } else if (!text->isEmpty() || entry_.hasSelectedText()) {
            // Replacing text of the same length changes no length: counted here.
            const qsizetype changed = entry_.selectedText().size() + text->size();
            if (history_ + changed <= kUndoHistoryBound) {
                pasting_ = true;
                entry_.insert(*text);
                pasting_ = false;
                history_ += changed;
            } else {
                const qsizetype start =
                    entry_.hasSelectedText() ? entry_.selectionStart() : entry_.cursorPosition();
                QString changedText = entry_.text();
                changedText.replace(start, entry_.selectedText().size(), *text);
                entry_.setText(changedText);
                entry_.setCursorPosition(static_cast<int>(start + text->size()));
                history_ = 0;
            }
        }
    }

    // Every edit adds to the undo history what it took out and put in; setting the text anew
    // clears it.
    void TextChanged(const QString& text)
    {
        const qsizetype changed = std::abs(text.size() - size_);
        size_ = text.size();
        if (!std::exchange(edited_, false)) {
            history_ = 0;
            return;
        }
        if (!pasting_)
            Remember(std::max<qsizetype>(changed, 1));
    }

    void Remember(qsizetype changed)
    {
        history_ += changed;
        if (history_ <= kUndoHistoryBound)
            return;
        // The same text set again: the history goes, the cursor and the selection stay.
        const int cursor = entry_.cursorPosition();
        const int start = entry_.selectionStart();
        const int length = static_cast<int>(entry_.selectedText().size());
        entry_.setText(entry_.text());
        if (start >= 0)
            entry_.setSelection(cursor == start ? start + length : start,
                                cursor == start ? -length : length);
        else
            entry_.setCursorPosition(cursor);
        history_ = 0;
    }

    // Qt's own menu, built as Qt builds it, except that whether there is something to paste is
    // asked of the display, not of the clipboard's owner, and the paste is made here.
    void ShowMenu(const QPoint& where)
    {
        auto* menu = new QMenu(&entry_);
        menu->setObjectName(QStringLiteral("qt_edit_menu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const bool editable = !entry_.isReadOnly();
        const bool selected = entry_.hasSelectedText() && entry_.echoMode() == QLineEdit::Normal;
        const auto add = [menu](const QString& text, const char* icon, bool enabled, auto slot) {
            QAction* action = menu->addAction(text);
            action->setEnabled(enabled);
            action->setObjectName(QLatin1String(icon));
            if (const QIcon themed = QIcon::fromTheme(QLatin1String(icon)); !themed.isNull())
                action->setIcon(themed);
            connect(action, &QAction::triggered, menu, slot);
        };
        if (editable) {
            add(EditText("&Undo", QKeySequence::Undo), "edit-undo", entry_.isUndoAvailable(),
                [this] { entry_.undo(); });
            add(EditText("&Redo", QKeySequence::Redo), "edit-redo", entry_.isRedoAvailable(),
                [this] { entry_.redo(); });
            menu->addSeparator();
            add(EditText("Cu&t", QKeySequence::Cut), "edit-cut", selected,
                [this] { entry_.cut(); });
        }
        add(EditText("&Copy", QKeySequence::Copy), "edit-copy", selected,
            [this] { entry_.copy(); });
        if (editable) {
            add(EditText("&Paste", QKeySequence::Paste), "edit-paste",
                ClipboardMayHaveText(QClipboard::Clipboard),
                [this] { Paste(QClipboard::Clipboard); });
            add(EditText("Delete"), "edit-delete", entry_.hasSelectedText(),
                [this] { entry_.del(); });
        }
        menu->addSeparator();
        add(EditText("Select All", QKeySequence::SelectAll), "edit-select-all",
            !entry_.text().isEmpty() && entry_.selectedText().size() != entry_.text().size(),
            [this] { entry_.selectAll(); });
        menu->popup(where);
    }

    QLineEdit& entry_;
    // What the undo history holds, counted as Remember counts it, and the text's length.
    qsizetype history_ = 0;
    qsizetype size_ = 0;
    bool edited_ = false;
    bool pasting_ = false;
};

} // namespace

void LimitPastes(QLineEdit& entry)
{
    entry.installEventFilter(new PasteLimit(entry));
    // The entries are where the desktop's text comes in.
    FetchDropsWithoutBlocking();
    HoldClipboardRequestsDuringHandlers();
}
