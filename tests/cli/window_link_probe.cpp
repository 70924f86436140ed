// Never part of a build that succeeds: the test CommandLineWithoutWindow links this file with the
// `skelvanto` command's own libraries and expects the window's action below to stay unresolved,
// which it does only while the window's library is not among them.
#include "app/actions.h"

int main() {
    // Stored through a volatile pointer, so that no optimisation drops the reference.
    void (*volatile action)(skelvanto::MainWindow&) = &skelvanto::RunVideo;
    return action == nullptr;
}
