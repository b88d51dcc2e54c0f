// The application object: it owns the windows, knows the main one (the first created), runs
// the message loop and makes sure that click handlers run one after another, never nested.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QApplication;
class TForm;

class TApplication {
public:
    TApplication();
    // When the process ends from inside the message loop (Qt ends it when the connection to the
    // display breaks), the toolkit is left as it is: taking it down then would crash.
    ~TApplication();

    // Sets up the toolkit: style, bundled fonts, the application icon ("MAINICON"). Without a
    // display to show the windows on, says so in one line and ends the process with status 1;
    // a display that goes away later ends it with status 1 too, never by a signal.
    void Initialize();

    // Creates a window, which owns its controls; the first one created is the main window.
    template <class Form>
    void CreateForm(Form*& reference)
    {
        auto form = std::make_unique<Form>();
        reference = form.get();
        Adopt(std::move(form));
    }

    // Shows the main window and processes messages until the application is terminated;
    // then frees the windows. The result is the process's exit code.
    int Run();
    // Ends the message loop. No click handler runs after this, not even one whose click was
    // already waiting; the next Run starts afresh.
    void Terminate();
    bool Terminated() const { return terminated_; }

    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

    // Runs a click handler, whatever made the click (mouse, key, a screen reader's press). Each
    // spin box is first brought into range, as the focus leaving it would, so that handlers
    // read settings within their ranges. A click that reaches the application while a handler
    // runs (only events that are not user input can, as waits hold user input back) is run
    // after it, and so is a request to close a window that came meanwhile. Drops, input
    // methods' text and screen readers' actions are held meanwhile too (input_hold.h). When the
    // handler returns, what was held is handled at once.
    void RunHandler(const std::function<void()>& handler);
    bool InHandler() const { return inHandler_; }
    // A request to close the window that came while a handler waited.
    void HoldClose(TForm* form);

    // The desktop's default beep, or what was put in its place.
    void Beep();
    void SetBeepHandler(std::function<void()> handler) { beep_ = std::move(handler); }

private:
    void Adopt(std::unique_ptr<TForm> form);
    void Handle(const std::function<void()>& handler);
    void WakeForHeldInput();

    std::unique_ptr<QApplication> qtApplication_;
    std::vector<std::unique_ptr<TForm>> forms_;
    std::deque<std::function<void()>> pendingHandlers_;
    bool inHandler_ = false;
    bool terminated_ = false;
    std::function<void()> beep_;
};

extern TApplication* Application;
