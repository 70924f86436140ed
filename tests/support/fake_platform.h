#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

#include "app/platform.h"

namespace skelvanto::test {

// Records what the program asked of the desktop and gives the answers a test chose.
struct FakeDesktop {
    struct DialogCall {
        QString title, start_dir, filter;
    };
    std::deque<QString> file_answers;  // next answers of the open dialog; empty = cancel
    std::vector<DialogCall> dialog_calls;
    std::deque<QString> save_answers;  // next answers of the save dialog; empty = cancel
    bool exit_answer = false;
    int questions_asked = 0;
    QString question_title, question_text;
    QStringList clipboard_texts;
    QStringList shown_folders;
    std::vector<QRect> grabs;
    QSize screen{1920, 1080};
};

// A Platform whose functions act on `desktop` (which must outlive it).
inline Platform fake_platform(const std::shared_ptr<FakeDesktop>& desktop) {
    Platform p;
    p.open_file = [desktop](QWidget*, const QString& title, const QString& dir,
                            const QString& filter) {
        desktop->dialog_calls.push_back({title, dir, filter});
        if (desktop->file_answers.empty())
            return QString();
        QString answer = desktop->file_answers.front();
        desktop->file_answers.pop_front();
        return answer;
    };
    p.save_file = [desktop](QWidget*, const QString&, const QString&, const QString&) {
        if (desktop->save_answers.empty())
            return QString();
        QString answer = desktop->save_answers.front();
        desktop->save_answers.pop_front();
        return answer;
    };
    p.ask_ok_cancel = [desktop](QWidget*, const QString& title, const QString& text) {
        ++desktop->questions_asked;
        desktop->question_title = title;
        desktop->question_text = text;
        return desktop->exit_answer;
    };
    p.grab_screen = [desktop](const QRect& rect) {
        desktop->grabs.push_back(rect);
        QImage image(rect.size(), QImage::Format_RGB32);
        image.fill(Qt::darkGray);
        return image;
    };
    p.set_clipboard = [desktop](const QString& text) { desktop->clipboard_texts << text; };
    p.show_folder = [desktop](const QString& folder) { desktop->shown_folders << folder; };
    p.screen_size = [desktop]() { return desktop->screen; };
    return p;
}

}  // namespace skelvanto::test
