#pragma once

#include <QDialog>
#include <exception>

#include "parameters/parameter_table.h"

class QLineEdit;
class QPushButton;

namespace skelvanto {

struct Controls;
class MainWindow;

// The window of the menu entry "Tracking...": a line entry for each parameter that the table
// places there (ControlKind::DialogEntry), with its label and unit, a check box for each switch
// placed there (ControlKind::DialogCheck), each with its help line as tooltip, and a Close button.
// It is built hidden along with the main window, so that its entries are bound like every other
// control: the settings files and the runs read them whether it is open or not. Not modal: the main
// window stays usable while it is open.
class TrackingDialog : public QDialog {
    Q_OBJECT
  public:
    TrackingDialog(Controls& c, QWidget* parent);

    // The entry of `p`; nullptr for a parameter of another place.
    QLineEdit* entry(Param p) const;

    QPushButton* close_button = nullptr;

  private:
    const Controls& controls_;
};

// The object name of the dialog.
inline constexpr const char* kTrackingDialogName = "tracking_dialog";

// When `failure` is about a parameter of the dialog, opens the dialog with that parameter's entry
// marked (app/control_mark.h) and returns true: a ControlTextError naming the entry (its text does
// not read), or a BadSetting that names the parameter by its settings key (its value is refused).
// Anything else leaves the dialog as it is and returns false.
bool point_at_tracking_setting(MainWindow& w, const std::exception& failure);

}  // namespace skelvanto
