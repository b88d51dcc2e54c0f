// Typing into a widget in tests: QTest's own keyClicks takes Latin-1 only.
#pragma once

#include <QString>
#include <QTest>
#include <QWidget>

// Types each character as a key press carrying it, whatever the script.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}
