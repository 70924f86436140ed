#pragma once

#include <QAbstractSpinBox>
#include <QSlider>

namespace skelvanto {

// A spin box whose field holds any text the user types: the text is only read, and parsed, by
// the action that needs its value, so "12.5" can sit in a whole-number field until a run fails
// on it. The arrows step a readable whole number by 1 within the range; a field that does not
// hold one steps from the lower end of the range.
class FreeSpinBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    explicit FreeSpinBox(QWidget* parent = nullptr);

    void set_range(long long minimum, long long maximum);
    long long minimum() const { return minimum_; }
    long long maximum() const { return maximum_; }

    QString field_text() const;
    void set_field_text(const QString& text);
    void set_value(long long value);

    void stepBy(int steps) override;

  signals:
    // The left button came up after a press on the arrows or the field.
    void leftReleased();
    // The pointer moved while the left button, pressed on this spin box, was held.
    void leftDragged();
    // The field's text changed, by typing or by stepping.
    void fieldTextChanged(const QString& text);

  protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    StepEnabled stepEnabled() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool readable_value(long long& value) const;
    void handle_release(Qt::MouseButton button);
    void handle_move(Qt::MouseButtons buttons);

    long long minimum_ = 0;
    long long maximum_ = 99;
    bool left_pressed_ = false;
};

// A horizontal slider that reports the two mouse gestures that re-run a preview, each after the
// slider has taken the new position.
class TriggerSlider : public QSlider {
    Q_OBJECT
  public:
    explicit TriggerSlider(QWidget* parent = nullptr);

  signals:
    void leftReleased();
    void leftDragged();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    bool left_pressed_ = false;
};

// Makes a spin box and a slider share one value: moving the slider writes its value into the
// field; a field that reads as a whole number moves the slider (clamped to the slider's range),
// any other text leaves the slider where it is.
void share_value(FreeSpinBox* spin, TriggerSlider* slider);

}  // namespace skelvanto
