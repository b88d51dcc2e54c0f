// The monkey run: the trainer on an X server of its own under openbox, driven by random real
// input for a given time — clicks on all three windows, keys, typing, pastes of hostile
// clipboard contents, from owners that answer at once, late, a byte at a time, with what is
// not text or never, drops from drag sources that answer at once, late or never, a screen
// reader's edits through an accessibility bus, close requests; drops and edits mostly in the
// middle of a task — and restarted whenever it exits, now and then on a system bus that never
// answers. It prints what it did
// and what came of it: exit codes, sanitizer reports, hangs (a ping unanswered for 10 s) and
// the peak memory. The seed fixes every random choice, so a failing run can be replayed (the
// program's own timing may still differ from run to run).
//
//     tsifmig_monkey PROGRAM        (MONKEY_SECONDS, default 60; MONKEY_SEED, default the clock)
#include "accessibility_bus.h"
#include "desktop_peers.h"
#include "display_path.h"
#include "screen.h"
#include "trainer_session.h"

#include "src/Unit1.h"

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kHangLimit = 10s;
constexpr auto kPingEvery = 3s;
const char* const kRulesCaption = "Правила";
const char* const kAboutCaption = "О программе";

long EnvironmentNumber(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atol(value) : fallback;
}

// What the clipboard is given before a paste: text no person would type.
std::vector<std::string> HostileTexts()
{
    std::vector<std::string> texts = {
        std::string(1 << 20, '7'),
        std::string(100000, '0') + "15",
        "99999999999999999999",
        "-2147483649",
        std::string("7\0"
                    "8",
                    3),
        "\x01\x02\x1b[31m\x7f",
        "\t5\t\n",
        "\xe2\x80\x8f"
        "15", // a right-to-left mark
        "\xe2\x80\xae"
        "900\xe2\x80\xac",           // a right-to-left override
        "\xd9\xa5\xd9\xa0\xd9\xa0",  // arabic-indic 500
        "\xef\xbc\x91\xef\xbc\x95",  // fullwidth 15
        "7\xef\xb8\x8f\xe2\x83\xa3", // a keycap emoji
        "\xed\xa0\xbd"
        "7", // a lone surrogate in UTF-8's form
        "\xff\xfe\xc0\x80 not UTF-8",
        std::string(200000, ' '),
    };
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += std::to_string(i) + '\n';
    texts.push_back(lines);
    return texts;
}

class Monkey {
public:
    Monkey(std::string program, unsigned seed, std::chrono::seconds length)
        : program_(std::move(program)), random_(seed), length_(length),
          desktop_(DisplayPath::kOpenbox), screen_(desktop_.ScreenDisplay()),
          hostile_(HostileTexts())
    {
        char pattern[] = "/tmp/tsifmig-monkey-XXXXXX";
        directory_ = mkdtemp(pattern);
        log_ = directory_ + "/trainer.log";
        silentBus_.emplace(directory_ + "/silent-bus");
    }

    int Run();

private:
    void StartTrainer();
    // Ends the trainer's run: notes how it ended and what memory it took at most.
    void TrainerEnded(int exitCode);
    void Act();
    void ClickSomewhere();
    void PressKeys();
    void Paste();
    void Drop();
    void EditAsScreenReader();
    // Sometimes starts a task first, so that what follows comes in its middle.
    void MaybeStartTask();
    const std::string& SomeText();
    void RequestClose();
    void CheckAlive();
    void NoteMemory();
    int SanitizerReports() const;
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    int Xdotool(const std::vector<std::string>& arguments);

    std::string program_;
    std::mt19937 random_;
    std::chrono::seconds length_;
    DesktopSession desktop_;
    Screen screen_;
    std::vector<std::string> hostile_;
    AccessibilityBus accessibility_;
    // The entries a screen reader found in this run of the trainer.
    std::vector<AccessibleObject> entries_;
    std::string directory_;
    std::string log_;
    std::unique_ptr<ChildProcess> trainer_;
    // A system bus that takes connections and never answers.
    std::optional<SilentBus> silentBus_;
    // The clipboard's owner of the last paste, when it is one of the slow or silent ones.
    std::unique_ptr<ClipboardOwner> clipboardOwner_;
    std::unique_ptr<SilentClipboardOwner> silentOwner_;
    xcb_window_t main_ = 0;
    SteadyClock::time_point lastPing_;
    std::uint32_t pingSerial_ = 1;

    std::map<std::string, long> actions_;
    std::map<int, long> exitCodes_;
    long restarts_ = 0;
    long hangs_ = 0;
    long peakKiB_ = 0;
    long runPeakKiB_ = 0;
};

int Monkey::Xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCommand(command, {"DISPLAY=" + desktop_.ScreenDisplay()});
}

void Monkey::StartTrainer()
{
    auto environment = desktop_.ClientEnvironment();
    for (const std::string& variable : accessibility_.ClientEnvironment())
        environment.push_back(variable);
    if (Pick(3) == 0) {
        environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + silentBus_->Address());
        ++actions_["runs on a silent system bus"];
    }
    entries_.clear();
    // The About window's links would start the desktop's browser and mail program.
    environment.push_back("BROWSER=true");
    // Its error output goes to the log, where sanitizer reports are looked for.
    trainer_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", "exec \"$0\" 2>>\"$1\"", program_, log_}, environment);
    main_ = screen_.WaitForWindow(trainer_->Pid(), TForm1::Description.caption, 60s);
    runPeakKiB_ = 0;
    lastPing_ = SteadyClock::now();
}

void Monkey::TrainerEnded(int exitCode)
{
    ++exitCodes_[exitCode];
    peakKiB_ = std::max(peakKiB_, runPeakKiB_);
    if (exitCode != 0)
        std::printf("run %ld ended with status %d\n", restarts_ + 1, exitCode);
    trainer_.reset();
    main_ = 0;
}

void Monkey::NoteMemory()
{
    std::ifstream status("/proc/" + std::to_string(trainer_->Pid()) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            runPeakKiB_ = std::max(runPeakKiB_, std::atol(line.c_str() + 6));
}

void Monkey::ClickSomewhere()
{
    const char* captions[] = {TForm1::Description.caption, kRulesCaption, kAboutCaption};
    // Mostly the main window, and there mostly its controls.
    const char* caption = captions[Pick(10) < 7 ? 0 : 1 + Pick(2)];
    const xcb_window_t window = screen_.FindWindow(trainer_->Pid(), caption);
    if (!window)
        return;
    const ScreenRect area = screen_.ClientArea(window);
    int x = Pick(std::max(area.width, 1));
    int y = Pick(std::max(area.height, 1));
    const auto& controls = TForm1::Description.controls;
    if (window == main_ && Pick(10) < 8) {
        const Bounds bounds = BoundsOf(controls[static_cast<size_t>(Pick(int(controls.size())))]);
        x = bounds.left + Pick(std::max(bounds.width, 1));
        y = bounds.top + Pick(std::max(bounds.height, 1));
    }
    screen_.Click(area.x + x, area.y + y);
    ++actions_["clicks"];
}

void Monkey::PressKeys()
{
    static const char* const keys[] = {"Tab",    "shift+Tab", "space",  "Return", "Up",
                                       "Down",   "BackSpace", "Delete", "Home",   "End",
                                       "ctrl+a", "ctrl+c",    "ctrl+z", "Escape", "Menu"};
    if (Pick(3) == 0) {
        static const char* const characters[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8",
                                                 "9", "+", "-", ",", ".", " ", "x", "я", "٣"};
        std::string text;
        for (int i = Pick(12); i >= 0; --i)
            text += characters[Pick(int(std::size(characters)))];
        Xdotool({"type", "--delay", "1", "--", text});
        ++actions_["typings"];
    } else {
        Xdotool({"key", keys[Pick(int(std::size(keys)))]});
        ++actions_["keys"];
    }
}

void Monkey::Paste()
{
    const std::string& text = hostile_[static_cast<size_t>(Pick(int(hostile_.size())))];
    clipboardOwner_.reset();
    silentOwner_.reset();
    const std::string display = desktop_.ScreenDisplay();
    switch (Pick(8)) {
    case 0:
        silentOwner_ = std::make_unique<SilentClipboardOwner>(display);
        ++actions_["pastes from a silent owner"];
        break;
    case 1:
        clipboardOwner_ = std::make_unique<ClipboardOwner>(
            display, text, ClipboardOwner::Way::kIncrements, 1700ms, 1);
        ++actions_["pastes from a dripping owner"];
        break;
    case 2:
        clipboardOwner_ = std::make_unique<ClipboardOwner>(
            display, text, ClipboardOwner::Way(Pick(5)), std::chrono::milliseconds(Pick(1500)));
        ++actions_["pastes from a late owner"];
        break;
    default: {
        const std::string file = directory_ + "/clipboard";
        std::ofstream(file, std::ios::binary) << text;
        // xclip stays behind to serve the clipboard until the next one takes it over.
        RunCommand({"sh", "-c", "xclip -selection clipboard -i < \"$0\" 2>/dev/null", file},
                   {"DISPLAY=" + display});
        break;
    }
    }
    // Into the answer entry or a spin box, or wherever the focus is.
    static const char* const targets[] = {"Edit1", "SpinEdit1", "SpinEdit2", "SpinEdit3"};
    if (Pick(4) != 0) {
        const ScreenRect area = screen_.ClientArea(main_);
        for (const auto& control : TForm1::Description.controls)
            if (std::strcmp(NameOf(control), targets[Pick(4)]) == 0) {
                const Bounds bounds = BoundsOf(control);
                screen_.Click(area.x + bounds.left + 6, area.y + bounds.top + bounds.height / 2);
                break;
            }
    }
    Xdotool({"key", "ctrl+v"});
    ++actions_["pastes"];
}

void Monkey::MaybeStartTask()
{
    if (Pick(3) == 0)
        return;
    const ScreenRect area = screen_.ClientArea(main_);
    for (const auto& control : TForm1::Description.controls)
        if (std::strcmp(NameOf(control), "Button1") == 0) {
            const Bounds bounds = BoundsOf(control);
            screen_.Click(area.x + bounds.left + bounds.width / 2,
                          area.y + bounds.top + bounds.height / 2);
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(Pick(300)));
}

const std::string& Monkey::SomeText()
{
    static const std::vector<std::string> plain = {"5000", "0", "-5", "2147483647", "15",
                                                   "7",    "",  " ",  "3000",       "abc"};
    // The hostile texts more rarely: most are long.
    if (Pick(4) == 0)
        return hostile_[static_cast<size_t>(Pick(int(hostile_.size())))];
    return plain[static_cast<size_t>(Pick(int(plain.size())))];
}

// Text dragged from another program onto a control of the main window, or anywhere in it.
void Monkey::Drop()
{
    MaybeStartTask();
    const ScreenRect area = screen_.ClientArea(main_);
    const auto& controls = TForm1::Description.controls;
    const Bounds bounds = BoundsOf(controls[static_cast<size_t>(Pick(int(controls.size())))]);
    // Now and then from a drag source that answers late, or never.
    const int answer = Pick(6);
    const std::optional<std::chrono::milliseconds> answerAfter =
        answer == 0   ? std::nullopt
        : answer == 1 ? std::optional(std::chrono::milliseconds(500 + Pick(1000)))
                      : std::optional(0ms);
    DropText(desktop_.ScreenDisplay(), area.x + bounds.left + Pick(std::max(bounds.width, 1)),
             area.y + bounds.top + Pick(std::max(bounds.height, 1)), SomeText(),
             std::chrono::seconds(3), answerAfter);
    ++actions_[answer == 0   ? "drops from a silent source"
               : answer == 1 ? "drops from a late source"
                             : "drops"];
}

// A screen reader types into, or deletes from, one of the entries.
void Monkey::EditAsScreenReader()
{
    if (entries_.empty()) {
        for (const char* name : {"Кол-во знаков в числе", "Кол-во показов",
                                 "Длительность показа (мс)", "Введите увиденное число"})
            if (auto entry = accessibility_.Find(QString::fromUtf8(name),
                                                 QStringLiteral("org.a11y.atspi.EditableText"),
                                                 std::chrono::seconds(1)))
                entries_.push_back(*entry);
        if (entries_.empty())
            return;
    }
    MaybeStartTask();
    const AccessibleObject& entry = entries_[static_cast<size_t>(Pick(int(entries_.size())))];
    const int position = Pick(12) - 1;
    if (Pick(3) == 0)
        accessibility_.DeleteText(entry, position, position + Pick(10));
    else
        accessibility_.InsertText(entry, position, QString::fromStdString(SomeText()));
    ++actions_["screen reader edits"];
}

void Monkey::RequestClose()
{
    if (Pick(2) == 0) {
        Xdotool({"key", "alt+F4"});
    } else {
        const char* captions[] = {TForm1::Description.caption, kRulesCaption, kAboutCaption};
        if (const xcb_window_t window = screen_.FindWindow(trainer_->Pid(), captions[Pick(3)]))
            screen_.SendDeleteWindow(window);
    }
    ++actions_["close requests"];
}

// A trainer that answers no ping for 10 s hangs: it is noted and started afresh.
void Monkey::CheckAlive()
{
    if (SteadyClock::now() - lastPing_ < kPingEvery || !main_)
        return;
    lastPing_ = SteadyClock::now();
    if (!screen_.FindWindow(trainer_->Pid(), TForm1::Description.caption))
        return;
    const std::uint32_t serial = pingSerial_++;
    screen_.SendPing(main_, serial);
    if (screen_.WaitForPingReply(main_, serial, kHangLimit) || !trainer_->Running())
        return;
    ++hangs_;
    std::printf("run %ld: no answer to a ping for %lld s\n", restarts_ + 1,
                static_cast<long long>(kHangLimit.count()));
    trainer_->Kill();
}

void Monkey::Act()
{
    const int roll = Pick(100);
    if (roll < 50)
        ClickSomewhere();
    else if (roll < 78)
        PressKeys();
    else if (roll < 88)
        Paste();
    else if (roll < 93)
        Drop();
    else if (roll < 98)
        EditAsScreenReader();
    else
        RequestClose();
}

int Monkey::SanitizerReports() const
{
    std::ifstream log(log_);
    int reports = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
            line.find("ERROR: LeakSanitizer") != std::string::npos ||
            line.find("runtime error:") != std::string::npos)
            ++reports;
    return reports;
}

int Monkey::Run()
{
    const auto deadline = SteadyClock::now() + length_;
    StartTrainer();
    while (SteadyClock::now() < deadline) {
        if (const auto exitCode = trainer_->WaitForExit(0ms)) {
            TrainerEnded(*exitCode);
            ++restarts_;
            StartTrainer();
            continue;
        }
        if (!main_) {
            trainer_->Kill();
            continue;
        }
        Act();
        NoteMemory();
        CheckAlive();
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + Pick(60)));
    }
    // The last run is ended as a user would end it, and must end cleanly too: once the tasks
    // whose clicks came before the close have run, which may take a while.
    if (trainer_->Running() && main_) {
        screen_.SendDeleteWindow(main_);
        const auto asked = SteadyClock::now();
        if (!trainer_->WaitForExit(120s))
            trainer_->Kill();
        std::printf("the last run ended %.1f s after its window was asked to close\n",
                    std::chrono::duration<double>(SteadyClock::now() - asked).count());
    }
    TrainerEnded(*trainer_->WaitForExit(10s));

    long total = 0;
    for (const auto& [kind, count] : actions_)
        total += count;
    std::printf("actions: %ld (", total);
    const char* separator = "";
    for (const auto& [kind, count] : actions_) {
        std::printf("%s%ld %s", separator, count, kind.c_str());
        separator = ", ";
    }
    std::printf(")\nrestarts: %ld\nexit codes:", restarts_);
    for (const auto& [code, count] : exitCodes_)
        std::printf(" %d × %ld", code, count);
    const int reports = SanitizerReports();
    std::printf("\nsanitizer reports: %d%s\nhangs: %ld\npeak memory (VmHWM): %.1f MiB\n", reports,
                reports ? (" (see " + log_ + ")").c_str() : "", hangs_,
                static_cast<double>(peakKiB_) / 1024.0);
    bool clean = reports == 0 && hangs_ == 0;
    for (const auto& [code, count] : exitCodes_)
        clean = clean && code == 0;
    if (clean)
        std::filesystem::remove_all(directory_);
    std::printf("%s\n", clean ? "monkey passed" : "monkey FAILED");
    return clean ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    const auto seed = static_cast<unsigned>(EnvironmentNumber(
        "MONKEY_SEED", std::chrono::system_clock::now().time_since_epoch().count() % 1000000));
    const std::chrono::seconds length(EnvironmentNumber("MONKEY_SECONDS", 60));
    std::printf("monkey: seed %u, %lld s (MONKEY_SEED=%u replays it)\n", seed,
                static_cast<long long>(length.count()), seed);
    std::fflush(stdout);
    // The screen reader's calls go through Qt's D-Bus client.
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    try {
        Monkey monkey(argv[1], seed, length);
        return monkey.Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "monkey: %s\n", error.what());
        return 2;
    }
}
