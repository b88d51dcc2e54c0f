// What a screen reader learns of the windows, read through Qt's accessibility interface: the
// names and roles of the controls, in the order the keyboard focus visits them.
#include "author_settings.h"
#include "platform/forms/accessible.h"
#include "platform/forms/application.h"
#include "tests/support/windows.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

QAccessibleInterface* Accessible(QWidget* widget)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    if (!interface)
        qFatal("no accessible interface for %s", qPrintable(widget->objectName()));
    return interface;
}

QString NameOf(QWidget* widget)
{
    return Accessible(widget)->text(QAccessible::Name);
}

// Controls a user acts on or reads: whatever takes the focus or a click, and pictures.
bool IsUserFacing(QWidget* widget)
{
    return widget->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton*>(widget) ||
           dynamic_cast<TImage*>(widget);
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void focusVisitsNamedControls();
    void controlsHaveTheirRoles_data();
    void controlsHaveTheirRoles();
    void everyControlOfEveryWindowIsNamed();
    void linksCanBePressed();
    void numberAndVerdictsReadAsShown_data();
    void numberAndVerdictsReadAsShown();
    void actionsAreNamedInRussian();
    void controlsReportTheirStates_data();
    void controlsReportTheirStates();

private:
    std::unique_ptr<Windows> windows_;
};

void AccessibilityTest::initTestCase()
{
    Application->Initialize();
}

void AccessibilityTest::init()
{
    windows_ = std::make_unique<Windows>();
}

void AccessibilityTest::cleanup()
{
    windows_.reset();
}

// A screen reader announces the control that receives the focus; for a spin box that is the
// entry inside it, which must carry the caption beside the box.
void AccessibilityTest::focusVisitsNamedControls()
{
    windows_->main.Show();
    QVERIFY(QTest::qWaitForWindowActive(&windows_->main));
    const QList<QPair<QString, QAccessible::Role>> expected = {
        {"Новое задание", QAccessible::Button},
        {"О программе", QAccessible::Button},
        {"Проверить", QAccessible::Button},
        {"Правила", QAccessible::Button},
        {"Выход", QAccessible::Button},
        {"Кол-во знаков в числе", QAccessible::EditableText},
        {"Кол-во показов", QAccessible::EditableText},
        {"Длительность показа (мс)", QAccessible::EditableText},
        {"Введите увиденное число", QAccessible::EditableText},
    };
    for (const auto& [name, role] : expected) {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QCOMPARE(NameOf(focused), name);
        QCOMPARE(Accessible(focused)->role(), role);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
}

void AccessibilityTest::controlsHaveTheirRoles_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");

    // clang-format off
    QTest::newRow("spin box") << "Form1" << "SpinEdit1" << int(QAccessible::SpinBox)
                              << "Кол-во знаков в числе";
    QTest::newRow("spin arrow up") << "Form1" << "SpinEdit3/Больше" << int(QAccessible::Button)
                                   << "Больше";
    QTest::newRow("spin arrow down") << "Form1" << "SpinEdit3/Меньше"
                                     << int(QAccessible::Button) << "Меньше";
    QTest::newRow("picture") << "Form1" << "Image1" << int(QAccessible::Graphic)
                             << "Человечек, изо рта которого бегут цифры";
    QTest::newRow("title") << "Form1" << "Label1" << int(QAccessible::StaticText) << "Цифмиг";
    QTest::newRow("main window") << "Form1" << "" << int(QAccessible::Window) << "Цифмиг";
    QTest::newRow("rules window") << "Form3" << "" << int(QAccessible::Window) << "Правила";
    QTest::newRow("rules") << "Form3" << "Memo1" << int(QAccessible::EditableText)
                           << "Правила тренажера";
    QTest::newRow("site link") << "Form2" << "Label12" << int(QAccessible::Link)
                               << TSIFMIG_AUTHOR_SITE;
    QTest::newRow("mail link") << "Form2" << "Label13" << int(QAccessible::Link)
                               << TSIFMIG_AUTHOR_EMAIL;
    QTest::newRow("site caption") << "Form2" << "Label11" << int(QAccessible::StaticText)
                                  << "Сайт:                                 Почта:            ";
    // clang-format on
}

void AccessibilityTest::controlsHaveTheirRoles()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);

    QWidget* form = window == "Form1"   ? static_cast<TForm*>(Form1)
                    : window == "Form2" ? static_cast<TForm*>(Form2)
                                        : static_cast<TForm*>(Form3);
    QWidget* widget = form;
    const QStringList path = control.split(u'/', Qt::SkipEmptyParts);
    if (!path.isEmpty())
        widget = form->findChild<QWidget*>(path.first());
    QVERIFY(widget);
    if (path.size() > 1) {
        QWidget* part = nullptr;
        for (auto* child : widget->findChildren<QWidget*>())
            if (child->accessibleName() == path.last())
                part = child;
        QVERIFY2(part, qPrintable(path.last()));
        widget = part;
    }
    QCOMPARE(Accessible(widget)->role(), QAccessible::Role(role));
    QCOMPARE(NameOf(widget), name);
}

// Whatever a user can act on or look at in any window has a name and a role of its own, so
// that a screen reader has something to say about it.
void AccessibilityTest::everyControlOfEveryWindowIsNamed()
{
    for (TForm* form : std::initializer_list<TForm*>{Form1, Form2, Form3}) {
        QVERIFY(!NameOf(form).isEmpty());
        for (QWidget* widget : form->findChildren<QWidget*>()) {
            if (!IsUserFacing(widget) || widget->focusProxy())
                continue;
            const QString where = form->windowTitle() + u'/' + widget->objectName() + u'/' +
                                  QString::fromLatin1(widget->metaObject()->className());
            QVERIFY2(!NameOf(widget).isEmpty(), qPrintable(where));
            QVERIFY2(Accessible(widget)->role() != QAccessible::Client, qPrintable(where));
        }
    }
}

// A screen reader can press a link, although the link takes no keyboard focus.
void AccessibilityTest::linksCanBePressed()
{
    TLabel label(nullptr);
    label.SetCaption(QStringLiteral("www.example.org"));
    int clicks = 0;
    label.OnClick = [&clicks] { ++clicks; };
    RegisterAsLink(label);
    QAccessibleActionInterface* actions = Accessible(&label)->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicks, 1);
}

void AccessibilityTest::numberAndVerdictsReadAsShown_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("shownVerdict");
    QTest::addColumn<QString>("hiddenVerdict");
    QTest::addColumn<bool>("numberShown");

    // clang-format off
    QTest::newRow("right") << "4096" << "Label6" << "Label7" << false;
    QTest::newRow("wrong") << "4069" << "Label7" << "Label6" << true;
    // clang-format on
}

void AccessibilityTest::numberAndVerdictsReadAsShown()
{
    QFETCH(QString, answer);
    QFETCH(QString, shownVerdict);
    QFETCH(QString, hiddenVerdict);
    QFETCH(bool, numberShown);

    windows_->main.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&windows_->main));
    windows_->main.Label9->SetCaption(QStringLiteral("4096"));
    windows_->main.Label9->Hide();
    windows_->main.Edit1->setText(answer);
    windows_->main.Button5Click();

    auto* shown = windows_->main.findChild<QLabel*>(shownVerdict);
    auto* hidden = windows_->main.findChild<QLabel*>(hiddenVerdict);
    QCOMPARE(NameOf(shown), shown->text());
    QVERIFY(!Accessible(shown)->state().invisible);
    QVERIFY(Accessible(hidden)->state().invisible);
    QCOMPARE(Accessible(windows_->main.Label9)->state().invisible, !numberShown);
    // Hidden, the number is not there to be read.
    QCOMPARE(NameOf(windows_->main.Label9), numberShown ? QStringLiteral("4096") : QString());
    QCOMPARE(NameOf(hidden), QString());
}

// A screen reader that turns accessibility on is told the controls' actions in Russian, like
// the rest of the interface, whatever the desktop's language.
void AccessibilityTest::actionsAreNamedInRussian()
{
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                       QStringLiteral("/qtbase_ru.qm")))
        QSKIP("Qt's Russian translations are not installed");
    QAccessible::setActive(true);
    QAccessibleActionInterface* actions = Accessible(windows_->main.Button1)->actionInterface();
    QVERIFY(actions);
    const QString press = actions->localizedActionName(QAccessibleActionInterface::pressAction());
    QAccessible::setActive(false);
    QVERIFY2(std::any_of(press.begin(), press.end(),
                         [](QChar c) { return c >= u'\u0410' && c <= u'\u044f'; }),
             qPrintable(press));
}

void AccessibilityTest::controlsReportTheirStates_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("readOnly");

    // clang-format off
    QTest::newRow("answer entry") << "Form1" << "Edit1" << true << false;
    QTest::newRow("spin box") << "Form1" << "SpinEdit2" << true << false;
    QTest::newRow("rules") << "Form3" << "Memo1" << false << true;
    // clang-format on
}

// What may be typed into is editable and what is only read is read-only, as a screen reader
// tells the user; a spin box takes the focus as its own when its entry has it.
void AccessibilityTest::controlsReportTheirStates()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(bool, editable);
    QFETCH(bool, readOnly);

    TForm* form = window == "Form1" ? static_cast<TForm*>(Form1) : static_cast<TForm*>(Form3);
    form->Show();
    QVERIFY(QTest::qWaitForWindowActive(form));
    auto* widget = form->findChild<QWidget*>(control);
    QVERIFY(widget);
    widget->setFocus();
    const QAccessible::State state = Accessible(widget)->state();
    QCOMPARE(bool(state.editable), editable);
    QCOMPARE(bool(state.readOnly), readOnly);
    QVERIFY(state.focusable);
    QVERIFY(state.focused);
}

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
