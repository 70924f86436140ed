#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <memory>

class QEvent;
class QWidget;

namespace skelvanto {

// The user's input while a run keeps the GUI thread.
//
// A run's key poll processes events so that the live results window repaints and takes the "q"
// key. Any other input handled there would start actions inside the run: a shortcut opening a
// modal question box freezes the run, a click could start a second run or change the state the
// run reads. Dropping that input would lose what the user typed or asked for. So it is held: every
// keystroke, click, wheel turn, shortcut and close request for any window but the live results
// window is kept, in order, and handed to its receiver once the run has returned, one event per
// turn of the event loop. Input that arrives while held input is still being handed over queues
// behind it, so the order the user gave is the order things happen.
//
// Shortcuts are matched by Qt before a key reaches any window, so a held shortcut is the shortcut
// event Qt sent to its action, delivered to that action later; a key that matched no shortcut is
// held as the key event of its window.
class HeldInput : public QObject {
    Q_OBJECT
  public:
    // The one instance of the application, created on first use.
    static HeldInput& instance();

    // While a Scope lives, input to any window but `allowed` (which may be null) is held. Scopes
    // may nest (a run started by held input that is being handed over).
    class Scope {
      public:
        explicit Scope(const QWidget* allowed);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        const QWidget* previous_;
    };

    // Events held and not yet handed over.
    std::size_t pending() const { return held_.size(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    HeldInput();
    ~HeldInput() override;

    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    bool in_allowed_window(QObject* watched) const;
    void hold(QObject* watched, QEvent* event);
    void schedule_hand_over();
    void hand_over_next();

    std::deque<Held> held_;
    int runs_ = 0;                      // Scopes alive
    int handing_over_ = 0;              // depth of hand_over_next's delivery
    const QWidget* allowed_ = nullptr;  // the innermost Scope's window
    const QEvent* delivering_ = nullptr;
    bool hand_over_scheduled_ = false;
};

}  // namespace skelvanto
