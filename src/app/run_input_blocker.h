#pragma once

#include <QObject>

class QWidget;

namespace skelvanto {

// Installed on the application for the length of a run. A run keeps the GUI thread until it
// returns, but its key poll processes events so that the live results window can repaint and
// take the "q" key. Input meant for any other window is swallowed meanwhile: otherwise a click
// could start an action, or a second run, in the middle of this one and change the state the
// run is reading. Paint and timer events pass.
class RunInputBlocker : public QObject {
    Q_OBJECT
  public:
    explicit RunInputBlocker(const QWidget* allowed_window);
    ~RunInputBlocker() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    const QWidget* allowed_window_;
};

}  // namespace skelvanto
