// What holds for every window of the trainer alike: each text is drawn in its own bundled face
// with a glyph for every character, fits its control, every control lies inside its window,
// and closing the main window ends the program whatever else is open.
#include "platform/forms/application.h"
#include "tests/support/windows.h"

#include <QApplication>
#include <QPointer>
#include <QRawFont>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <type_traits>

namespace {

// Turns the three forms' descriptions into data rows and checks the real windows against them.
// AddControlRows feeds both text tests through AddRows, which works out the expected font family,
// the rule of fit and the extra characters for each control. The tests then build the windows anew
// for each row and find the control by name. A row refers to its form by number, so
// AddControlRows, Window and the rows of the layout test have to agree on 1, 2 and 3. The last
// test instead runs the application's loop and closes the main window in several ways.
enum class Kind { FixedLabel, FittedLabel, Button, Other };

// The bundled family that stands in for each desktop face the descriptions name.
const char* BundledFamily(const char* face)
{
    constexpr std::pair<const char*, const char*> kFamilies[] = {
        {"MS Sans Serif", "Tsifmig Sans"},
        {"Times New Roman", "Tsifmig Serif"},
        {"Monotype Corsiva", "Z003"},
        {"Garamond", "EB Garamond"},
    };
    // strcmp compares the characters, since == on these pointers would compare addresses.
    // "Garamond" gives "EB Garamond".
    for (const auto& [desktop, bundled] : kFamilies)
        if (std::strcmp(desktop, face) == 0)
            return bundled;
    // A face without an entry is expected under its own name.
    return face;
}

// Characters a control shows besides its own text: the number's and the entries' digits.
const char* Sample(const char* control)
{
    for (const char* digits : {"Label9", "Edit1"})
        if (std::strcmp(control, digits) == 0)
            return "0123456789";
    // Eight characters are the length of "SpinEdit", so the number after it does not matter.
    if (std::strncmp(control, "SpinEdit", 8) == 0)
        return "0123456789+-,";
    return "";
}

// One row per control that shows text, and one for the window's caption; or, to measure
// them, one per label and button.
template <class Form>
void AddRows(int window, const FormDescription<Form>& description, bool labelsAndButtons)
{
    // The caption starts every row name, so controls of the same name in different windows get
    // different rows.
    const QString caption = QString::fromUtf8(description.caption);
    // The empty control name stands for the form itself; the glyph test reads it that way.
    if (!labelsAndButtons)
        QTest::newRow(qPrintable(caption + u'/' + QStringLiteral("caption")))
            << window << QString() << QString::fromLatin1(BundledFamily(description.font.face))
            << Kind::Other << QString();
    for (const auto& control : description.controls) {
        std::visit(
            [&]<class Described>(const Described& kind) {
                // Descriptions without a font member produce no row, and for them the branch is
                // not even compiled.
                if constexpr (requires { kind.font; }) {
                    // A control without a font of its own takes the window's.
                    const char* face = kind.font ? kind.font->face : description.font.face;
                    Kind shape = Kind::Other;
                    if constexpr (std::is_same_v<Described, LabelDescription<Form>>)
                        shape = Kind::FixedLabel;
                    else if constexpr (std::is_same_v<Described, FittedLabelDescription<Form>>)
                        shape = Kind::FittedLabel;
                    else if constexpr (std::is_same_v<Described, ButtonDescription<Form>>)
                        shape = Kind::Button;
                    // Leaves only the visitor, so the loop goes on with the next control.
                    if (labelsAndButtons && shape == Kind::Other)
                        return;
                    // The field name ends the row's name and is also the object name under which
                    // the tests look the control up.
                    QTest::newRow(qPrintable(caption + u'/' + QString::fromUtf8(kind.field.name)))
                        << window << QString::fromUtf8(kind.field.name)
                        << QString::fromLatin1(BundledFamily(face)) << shape
                        << QString::fromLatin1(Sample(kind.field.name));
                }
            },
            control);
    }
}

TForm& Window(Windows& windows, int window)
{
    switch (window) {
    case 1:
        return windows.main;
    case 2:
        return windows.about;
    default:
        return windows.rules;
    }
}

// The window shown and laid out, as the user first sees it.
TForm& Shown(Windows& windows, int window)
{
    TForm& form = Window(windows, window);
    form.Show();
    // The result is dropped because QVERIFY returns without a value on failure and cannot stand in
    // a function that returns a reference.
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&form);
    return form;
}

QString TextOf(const QWidget& widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return label->text();
    if (const auto* button = qobject_cast<const QPushButton*>(&widget))
        return button->text();
    // qobject_cast relies on Qt's meta-object and serves the Qt classes above; the form library's
    // types are told apart with dynamic_cast.
    if (const auto* memo = dynamic_cast<const TMemo*>(&widget))
        return memo->Text();
    if (const auto* form = dynamic_cast<const TForm*>(&widget))
        return form->windowTitle();
    // Other controls, such as line edits, give no text here; the glyph test then has only their
    // sample.
    return {};
}

void AddControlRows(bool labelsAndButtons)
{
    // Columns must exist before the first row, in the order in which AddRows streams its values.
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("family");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("sample");
    AddRows(1, TForm1::Description, labelsAndButtons);
    AddRows(2, TForm2::Description, labelsAndButtons);
    AddRows(3, TForm3::Description, labelsAndButtons);
}

} // namespace

class WindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void textsHaveGlyphsInTheirOwnFaces_data();
    void textsHaveGlyphsInTheirOwnFaces();
    void textsFitTheirControls_data();
    void textsFitTheirControls();
    void everyControlLiesInsideItsWindow_data();
    void everyControlLiesInsideItsWindow();

    void closingTheMainWindowEndsTheProgram_data();
    void closingTheMainWindowEndsTheProgram();
};

void WindowsTest::initTestCase()
{
    Application->Initialize();
}

void WindowsTest::textsHaveGlyphsInTheirOwnFaces_data()
{
    AddControlRows(false);
}

void WindowsTest::textsHaveGlyphsInTheirOwnFaces()
{
    QFETCH(int, window);
    QFETCH(QString, control);
    QFETCH(QString, family);
    QFETCH(QString, sample);
    Windows windows;
    TForm& form = Shown(windows, window);
    QWidget* widget = control.isEmpty() ? &form : form.findChild<QWidget*>(control);
    QVERIFY(widget);
    // A spin box draws its digits in an inner editor, so that editor's font is the one to check.
    if (auto* spin = dynamic_cast<TSpinEdit*>(widget))
        widget = spin->Editor();
    const QString text = TextOf(*widget) + sample;
    // An empty text would pass the loop below without a single glyph being looked up.
    QVERIFY(!text.isEmpty());
    // QRawFont looks at the one font, where QFontMetrics::inFont would count fallbacks.
    const QRawFont raw = QRawFont::fromFont(widget->font());
    QCOMPARE(raw.familyName(), family);
    // The face must be italic exactly when the control's font asks for it.
    QCOMPARE(raw.style() == QFont::StyleItalic, widget->font().italic());
    // Whole code points are looked up, so a character outside the 16-bit range is not split into
    // two halves. A line break needs no glyph.
    for (char32_t character : text.toUcs4())
        QVERIFY2(character == u'\n' || raw.supportsCharacter(character),
                 qPrintable(QStringLiteral("no glyph for ") + QString::fromUcs4(&character, 1)));
}

void WindowsTest::textsFitTheirControls_data()
{
    AddControlRows(true);
}

void WindowsTest::textsFitTheirControls()
{
    QFETCH(int, window);
    QFETCH(QString, control);
    QFETCH(Kind, kind);
    Windows windows;
    TForm& form = Shown(windows, window);
    // The widest number the main window shows: ten digits (10^10 itself is never drawn).
    windows.main.Label9->SetCaption(QStringLiteral("9999999998"));
    // The row for Label9 measures the caption just set, because TextOf reads it only afterwards.
    const QWidget* widget = form.findChild<QWidget*>(control);
    QVERIFY(widget);
    const QString text = TextOf(*widget);
    const QFontMetrics metrics(widget->font());
    switch (kind) {
    case Kind::FixedLabel: {
        // The advance can be smaller than the ink when a slanted letter overhangs its cell: with
        // an advance of 98 and a box of 101, the label needs 101.
        const int width =
            std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width());
        QVERIFY2(width <= widget->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(width).arg(widget->width())));
        break;
    }
    case Kind::FittedLabel:
        // Equality and not a bound: such a label is to be as large as its text, with no margin.
        QCOMPARE(widget->width(), metrics.horizontalAdvance(text));
        QCOMPARE(widget->height(), metrics.height());
        break;
    case Kind::Button:
        // The hint includes the style's padding and may exceed the button by 16 pixels, while the
        // text alone must stay clear of the edges: at a width of 75 the hint may reach 91 and the
        // text 70.
        QVERIFY(widget->sizeHint().width() <= widget->width() + 16);
        QVERIFY(metrics.horizontalAdvance(text) < widget->width() - 4);
        break;
    // AddRows leaves this kind out when it makes rows for measuring; the case completes the
    // switch.
    case Kind::Other:
        break;
    }
}

void WindowsTest::everyControlLiesInsideItsWindow_data()
{
    QTest::addColumn<int>("window");
    QTest::newRow("main") << 1;
    QTest::newRow("about") << 2;
    QTest::newRow("rules") << 3;
}

void WindowsTest::everyControlLiesInsideItsWindow()
{
    QFETCH(int, window);
    Windows windows;
    const TForm& form = Shown(windows, window);
    // Geometry is relative to the parent, so only direct children can be compared with the form's
    // own rectangle.
    for (const QWidget* control : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(form.rect().contains(control->geometry()),
                 qPrintable(control->objectName() + QStringLiteral(" is cut off by the window")));
}

void WindowsTest::closingTheMainWindowEndsTheProgram_data()
{
    QTest::addColumn<bool>("exitButton");
    QTest::addColumn<bool>("othersOpen");

    QTest::newRow("exit button") << true << false;
    QTest::newRow("close box") << false << false;
    QTest::newRow("close box with the other windows open") << false << true;
    QTest::newRow("exit button with the other windows open") << true << true;
}

void WindowsTest::closingTheMainWindowEndsTheProgram()
{
    QFETCH(bool, exitButton);
    QFETCH(bool, othersOpen);
    // The start-up order of the program; Run frees the windows when the loop ends.
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->CreateForm(Form3);
    // These turn null when the windows are destroyed, which the plain globals cannot show.
    const QPointer<TForm2> about(Form2);
    const QPointer<TForm3> rules(Form3);
    bool othersOpenAtClose = false;
    // A timer of 0 ms fires only once the loop turns, so this is queued now and happens inside
    // Run.
    QTimer::singleShot(0, [&] {
        if (othersOpen) {
            QTest::mouseClick(Form1->Button2, Qt::LeftButton);
            QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        }
        // Noted before the close and compared after Run, when the windows no longer exist to be
        // asked.
        othersOpenAtClose = Form2->isVisible() && Form3->isVisible();
        if (exitButton)
            QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        else
            Form1->close();
    });
    // A safety net: a loop that does not end fails the test instead of hanging it.
    bool hung = false;
    // Declared after hung, which its handler writes, so the flag outlives the timer.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [&hung] {
        hung = true;
        // The code 1 differs from the 0 expected of a normal end.
        QCoreApplication::exit(1);
    });
    watchdog.start(30'000);

    const int exitCode = Application->Run();
    watchdog.stop();
    // Run has freed the windows, so the globals must not keep their addresses.
    Form1 = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;

    // Checked first, so that a hang is reported as such and not as a wrong exit code.
    QVERIFY2(!hung, "the message loop went on after the main window closed");
    QCOMPARE(exitCode, 0);
    QCOMPARE(othersOpenAtClose, othersOpen);
    // Closing the main window must destroy the other two as well, whether or not they were ever
    // opened.
    QVERIFY(!about && !rules);
    for (const QWidget* window : QApplication::topLevelWidgets())
        QVERIFY(!window->isVisible());
}

QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"
