/*
 * Builds the dialog from the rows of kParameters and leads the user back to an entry whose text or
 * value stopped a run. The constructor stores each control twice: by name in Controls, through
 * entry_of and check_of, and by parameter through bind_control, which is where entry() looks it
 * up. point_at_tracking_setting matches a failure to an entry, opens the dialog and marks the
 * entry, giving mark_control a check that tells whether a new text would do. kValueRules holds
 * those checks for refused values, while reads_for serves for text that does not read.
 */
#include "app/tracking_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <string>
#include <string_view>

#include "app/actions.h"
#include "app/control_mark.h"
#include "app/controls.h"
#include "app/main_window.h"
#include "app/theme.h"
#include "common/bad_setting.h"
#include "common/control_text.h"

namespace skelvanto {

namespace {

// Where each entry of the dialog is kept by name.
QLineEdit** entry_of(Controls& c, Param p) {
    // The constructor writes through the returned pointer, so each parameter that the table places
    // as a DialogEntry needs a case here.
    switch (p) {
        case Param::MaxObjects:
            return &c.max_objects;
        case Param::MaxSpeed:
            return &c.max_speed;
        case Param::MaxGapFrames:
            return &c.max_gap_frames;
        case Param::BackgroundWindowFrames:
            return &c.background_window_frames;
        case Param::BackgroundSampleFrames:
            return &c.background_sample_frames;
        default:
            return nullptr;
    }
}

// Where each check box of the dialog is kept by name.
QCheckBox** check_of(Controls& c, Param p) {
    // As with entry_of, each DialogCheck row of the table needs its case.
    switch (p) {
        case Param::BackgroundSubtract:
            return &c.subtract_background;
        default:
            return nullptr;
    }
}

// A label "L" with the unit "u" gives "L [u]"; an empty unit adds no brackets.
QString label_with_unit(const ParameterRow& row) {
    QString text = QString::fromUtf8(row.label);
    if (*row.unit)
        text += QStringLiteral(" [") + QString::fromUtf8(row.unit) + QStringLiteral("]");
    return text;
}

// Whether `text` reads as the parameter's kind reads it ("all" counts for Objects to track).
bool reads_for(Param p, const std::string& text) {
    try {
        // Every kind other than Real is read as a whole number.
        if (parameter(p).kind == ParameterKind::Real)
            read_real(p, text);
        else
            read_whole(p, text);
        return true;
    } catch (const Abandon&) {
        return false;
    }
}

// What a run takes of each entry once its text reads, as its tooltip says it while the entry is
// marked for a refused value.
struct ValueRule {
    Param p;
    const char* needs;
    // Gets whatever text the entry holds, so it must answer false for text that does not read
    // instead of throwing.
    bool (*holds)(Param p, const std::string& text);
};

// reads_for comes first: it catches the Abandon of a failed read, while the bare read_whole after
// it would let one escape.
bool whole_not_negative(Param p, const std::string& text) {
    return reads_for(p, text) && read_whole(p, text) >= 0;
}

bool whole_up_to_a_million(Param p, const std::string& text) {
    return whole_not_negative(p, text) && read_whole(p, text) <= 1000000;
}

// A value that reads but is infinite or not a number is refused, as are 0 and anything below it.
bool real_above_zero(Param p, const std::string& text) {
    if (!reads_for(p, text))
        return false;
    const double v = read_real(p, text);
    return std::isfinite(v) && v > 0;
}

bool whole_up_to_a_thousand(Param p, const std::string& text) {
    return whole_not_negative(p, text) && read_whole(p, text) <= 1000;
}

// Narrows the rule above at its lower end: "0" passes there and fails here, "1" and "1000" pass
// both, "1001" fails both.
bool whole_from_one_to_a_thousand(Param p, const std::string& text) {
    return whole_up_to_a_thousand(p, text) && read_whole(p, text) >= 1;
}

// A count of 0 is "all".
const ValueRule kValueRules[] = {
    {Param::MaxObjects, "a whole number of 1 or more, or \"all\"", whole_not_negative},
    {Param::MaxSpeed, "a number above 0", real_above_zero},
    {Param::MaxGapFrames, "a whole number from 0 to 1000000", whole_up_to_a_million},
    {Param::BackgroundWindowFrames, "a whole number from 0 to 1000", whole_up_to_a_thousand},
    {Param::BackgroundSampleFrames, "a whole number from 1 to 1000", whole_from_one_to_a_thousand},
};

// show alone does nothing for a dialog that is already open behind another window; raise and
// activateWindow bring it forward and ask for the keyboard focus.
void open_dialog(TrackingDialog* dialog) {
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace

TrackingDialog::TrackingDialog(Controls& c, QWidget* parent) : QDialog(parent), controls_(c) {
    setObjectName(kTrackingDialogName);
    setWindowTitle("Tracking");
    setModal(false);

    auto* grid = new QGridLayout(this);
    // The next free grid row. It advances only for parameters placed in this dialog, so the others
    // leave no gaps, and after the loop it is the row of the Close button.
    int line = 0;
    for (const ParameterRow& row : kParameters) {
        if (row.control_kind == ControlKind::DialogCheck) {
            // A switch of the dialog: its check box spans both columns, its label beside the box.
            auto* check = new QCheckBox(QString::fromUtf8(row.label), this);
            bind_control(c, row.id, check);
            // Only the default text "1" starts the box checked.
            check->setChecked(std::string_view(row.default_text) == "1");
            check->setToolTip(QString::fromUtf8(row.help));
            *check_of(c, row.id) = check;
            grid->addWidget(check, line, 0, 1, 2);
            ++line;
            continue;
        }
        if (row.control_kind != ControlKind::DialogEntry)
            continue;
        const QString hint = QString::fromUtf8(row.help);
        auto* label = new QLabel(label_with_unit(row), this);
        label->setObjectName(QString::fromUtf8(row.control) + "_label");
        label->setToolTip(hint);
        auto* entry = new QLineEdit(QString::fromUtf8(row.default_text), this);
        bind_control(c, row.id, entry);
        entry->setToolTip(hint);
        // Room for ten digits and 5 pixels on either side.
        entry->setFixedWidth(theme::char_width(10) + 2 * 5);
        label->setBuddy(entry);
        *entry_of(c, row.id) = entry;
        grid->addWidget(label, line, 0);
        grid->addWidget(entry, line, 1);
        ++line;
    }

    close_button = new QPushButton("Close", this);
    close_button->setObjectName("tracking_close");
    // Push buttons in a QDialog are auto-default, so Enter in an entry would otherwise press
    // Close.
    close_button->setAutoDefault(false);
    // Hides and does not delete: the entries must live on, since Controls still points at them.
    connect(close_button, &QPushButton::clicked, this, &QDialog::hide);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    grid->addLayout(buttons, line, 0, 1, 2);
}

QLineEdit* TrackingDialog::entry(Param p) const {
    // This test is what makes the cast below valid, because the constructor binds a QLineEdit for
    // exactly these rows.
    if (parameter(p).control_kind != ControlKind::DialogEntry)
        return nullptr;
    return static_cast<QLineEdit*>(controls_.bound[static_cast<std::size_t>(p)]);
}

void TrackingSettings(MainWindow& w) {
    open_dialog(w.tracking_dialog);
}

bool point_at_tracking_setting(MainWindow& w, const std::exception& failure) {
    TrackingDialog* dialog = w.tracking_dialog;
    // Text that does not read is matched by control name. This branch returns either way, so such
    // an error never reaches the search by settings key below.
    if (const auto* text = dynamic_cast<const ControlTextError*>(&failure)) {
        for (const ParameterRow& row : kParameters) {
            if (row.control_kind != ControlKind::DialogEntry || text->control() != row.control)
                continue;
            open_dialog(dialog);
            const Param p = row.id;
            mark_control(dialog->entry(p), QString::fromUtf8(needs_text(text->needs())),
                         [p](const std::string& t) { return reads_for(p, t); });
            return true;
        }
        return false;
    }
    if (!dynamic_cast<const BadSetting*>(&failure))
        return false;
    const std::string why = failure.what();
    for (const ValueRule& rule : kValueRules) {
        const ParameterRow& row = parameter(rule.p);
        // The key is looked for anywhere in the message, and the first rule found wins, so the
        // order of kValueRules decides when a message names two parameters.
        if (why.find(key_of(row)) == std::string::npos)
            continue;
        open_dialog(dialog);
        const Param p = rule.p;
        // Copied out so that the check captures the function pointer by value and holds nothing
        // that ends with this call.
        const auto holds = rule.holds;
        mark_control(dialog->entry(p), QString::fromUtf8(rule.needs),
                     [p, holds](const std::string& t) { return holds(p, t); });
        return true;
    }
    return false;
}

}  // namespace skelvanto
