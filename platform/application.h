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
    ~TApplication();

    // Sets up the toolkit: style, bundled fonts, the application icon ("MAINICON").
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
    void Terminate();

    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

    // Runs a click handler. A click that reaches the application while a handler runs (only
    // events that are not user input can, as waits hold user input back) is run after it.
    void RunHandler(const std::function<void()>& handler);

    // The desktop's default beep, or what was put in its place.
    void Beep();
    void SetBeepHandler(std::function<void()> handler) { beep_ = std::move(handler); }

private:
    void Adopt(std::unique_ptr<TForm> form);

    std::unique_ptr<QApplication> qtApplication_;
    std::vector<std::unique_ptr<TForm>> forms_;
    std::deque<std::function<void()>> pendingHandlers_;
    bool inHandler_ = false;
    std::function<void()> beep_;
};

extern TApplication* Application;
